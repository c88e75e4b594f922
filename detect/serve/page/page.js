'use strict';
// The page of quillo-detect --serve: the live marked picture, the matches of
// each frame from the lines' WebSocket, the settings (read and changed as
// one JSON object) and teaching by a click.

const token = new URLSearchParams(location.search).get('token');
const withToken = (path) =>
  token ? path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token) : path;
const $ = (id) => document.getElementById(id);

const live = $('live');
const overlay = $('overlay');
const message = $('message');
let latest = null;   // the newest line
let settings = null; // as the server last said
let frames = 0;

function say(text, bad) {
  message.textContent = text;
  message.className = bad ? 'bad' : '';
}

async function call(method, path, body) {
  const headers = {};
  if (token) headers.Authorization = 'Bearer ' + token;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(path, {
    method, headers, body: body === undefined ? undefined : JSON.stringify(body), cache: 'no-store',
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

// The live picture: the server's MJPEG stream.
live.src = withToken('stream.mjpg');

// The lines: one JSON object a frame.
function connectLines() {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const socket = new WebSocket(scheme + location.host + withToken('/lines'));
  socket.onopen = () => { $('status').textContent = 'live'; };
  socket.onmessage = (event) => {
    latest = JSON.parse(event.data);
    ++frames;
    showLine(latest);
  };
  socket.onclose = () => {
    $('status').textContent = 'disconnected; trying again…';
    setTimeout(connectLines, 1000);
  };
}

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;
  row.appendChild(td);
}

function showLine(line) {
  $('count').textContent = String(line.matches.length);
  $('frame').textContent = 'frame ' + line.frame + ', ' + line.time.toFixed(2) + ' s, ' +
    line.width + '×' + line.height + (line.dropped ? ', ' + line.dropped + ' dropped' : '');
  const body = $('matches').tBodies[0];
  const rows = line.matches.map((m, i) => {
    const row = document.createElement('tr');
    cell(row, String(i + 1));
    cell(row, m.label !== undefined ? m.label : '—');
    cell(row, m.box.join(', '));
    cell(row, m.direction === null ? '—' : m.direction.toFixed(1) + '°');
    cell(row, m.track ? String(m.track.id) : (m.id !== undefined ? String(m.id) : '—'));
    return row;
  });
  body.replaceChildren(...rows);
  drawOverlay(line);
}

// With explain on, each unmarked region's box and the check it failed,
// drawn over the picture at its displayed scale.
function drawOverlay(line) {
  const w = live.clientWidth, h = live.clientHeight;
  if (overlay.width !== w || overlay.height !== h) {
    overlay.width = w;
    overlay.height = h;
  }
  const g = overlay.getContext('2d');
  g.clearRect(0, 0, w, h);
  if (!line.regions || !line.width) return;
  const sx = w / line.width, sy = h / line.height;
  g.font = '12px system-ui, sans-serif';
  g.lineWidth = 1.5;
  for (const r of line.regions) {
    if (r.marked) continue;
    const [x, y, bw, bh] = r.box;
    g.strokeStyle = '#ffcc00';
    g.strokeRect(x * sx, y * sy, bw * sx, bh * sy);
    const text = r.failed || '';
    const tw = g.measureText(text).width;
    const ty = Math.max(12, y * sy - 3);
    // Kept inside the picture: a reason near the right edge moves left.
    const tx = Math.max(0, Math.min(x * sx, w - tw - 6));
    g.fillStyle = '#000b';
    g.fillRect(tx, ty - 12, tw + 6, 15);
    g.fillStyle = '#ffe680';
    g.fillText(text, tx + 3, ty);
  }
}

// The settings: sliders and switches, each change sent as it is made.
const channels = ['Y', 'Cr', 'Cb'];
const sliders = {};

function buildSliders() {
  const box = $('colour');
  for (const bound of ['low', 'high']) {
    channels.forEach((name, c) => {
      const row = document.createElement('label');
      row.className = 'slider';
      const title = document.createElement('span');
      title.textContent = name + ' ' + bound;
      const input = document.createElement('input');
      input.type = 'range';
      input.min = '0';
      input.max = '255';
      input.id = 'colour-' + bound + '-' + name;
      const shown = document.createElement('output');
      input.addEventListener('input', () => { shown.textContent = input.value; });
      input.addEventListener('change', () => changeColour());
      row.append(title, input, shown);
      box.appendChild(row);
      sliders[bound + c] = { input, shown };
    });
  }
}

function showSettings(s) {
  settings = s;
  $('explain').checked = s.explain;
  $('any_turn').checked = s.any_turn;
  $('any_size').checked = s.any_size !== false;
  $('any_slant').checked = s.any_slant;
  for (const bound of ['low', 'high']) {
    channels.forEach((name, c) => {
      const { input, shown } = sliders[bound + c];
      input.value = String(s.colour[bound][c]);
      shown.textContent = input.value;
    });
  }
  for (const key of ['stream_fps', 'stream_quality']) {
    $(key).value = String(s[key]);
    $(key + '_shown').textContent = String(s[key]);
  }
  const items = s.templates.map((t, i) => {
    const item = document.createElement('li');
    item.textContent = (t.label || '(no label)') + ': ' + t.source + ', ' + t.width + '×' + t.height + ' ';
    if (s.templates.length > 1) {
      const only = document.createElement('button');
      only.type = 'button';
      only.textContent = 'only this';
      only.addEventListener('click', () => change({ templates: [i] }));
      item.appendChild(only);
    }
    return item;
  });
  $('templates').replaceChildren(...items);
}

async function change(patch) {
  try {
    showSettings(await call('PUT', '/settings', patch));
    say('');
  } catch (error) {
    say(error.message, true);
    if (settings) showSettings(settings);
  }
}

function changeColour() {
  const read = (bound) => channels.map((_, c) => Number(sliders[bound + c].input.value));
  change({ colour: { low: read('low'), high: read('high') } });
}

$('explain').addEventListener('change', (e) => change({ explain: e.target.checked }));
$('any_turn').addEventListener('change', (e) => change({ any_turn: e.target.checked }));
for (const key of ['stream_fps', 'stream_quality']) {
  $(key).addEventListener('input', (e) => { $(key + '_shown').textContent = e.target.value; });
  $(key).addEventListener('change', (e) => change({ [key]: Number(e.target.value) }));
}
$('any_size').addEventListener('change', (e) => change({ any_size: e.target.checked }));
$('any_slant').addEventListener('change', (e) => change({ any_slant: e.target.checked }));

// A click teaches from the region under it, in the frame's own pixels.
live.addEventListener('click', async (event) => {
  if (!live.naturalWidth) return;
  const rect = live.getBoundingClientRect();
  const x = Math.floor((event.clientX - rect.left) * live.naturalWidth / rect.width);
  const y = Math.floor((event.clientY - rect.top) * live.naturalHeight / rect.height);
  const what = document.querySelector('input[name="what"]:checked').value;
  try {
    const answer = await call('POST', '/teach', { x, y, what });
    showSettings(answer);
    say('Taught ' + answer.taught + '.');
  } catch (error) {
    say(error.message, true);
  }
});

function download(blob, name) {
  const link = $('download');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// A snapshot pair: the marked picture and its line, of the same frame.
$('pair').addEventListener('click', async () => {
  try {
    const line = await call('GET', '/latest.json');
    const headers = token ? { Authorization: 'Bearer ' + token } : {};
    const picture = await fetch('/snapshot.jpg?frame=' + line.frame, { headers, cache: 'no-store' });
    if (!picture.ok) throw new Error((await picture.json()).error);
    const name = 'quillo-frame-' + line.frame;
    download(await picture.blob(), name + '.jpg');
    download(new Blob([JSON.stringify(line) + '\n'], { type: 'application/json' }), name + '.json');
    say('Saved frame ' + line.frame + ' as ' + name + '.jpg and .json.');
  } catch (error) {
    say(error.message, true);
  }
});

// Recording: the marked picture as shown, from now until stopped, as WebM.
let recorder = null;
$('record').addEventListener('click', () => {
  const button = $('record');
  if (recorder) {
    recorder.stop();
    return;
  }
  if (!live.naturalWidth || typeof MediaRecorder === 'undefined') {
    say('Nothing to record yet', true);
    return;
  }
  const canvas = document.createElement('canvas');
  canvas.width = live.naturalWidth;
  canvas.height = live.naturalHeight;
  const g = canvas.getContext('2d');
  let drawing = true;
  const draw = () => {
    if (!drawing) return;
    g.drawImage(live, 0, 0, canvas.width, canvas.height);
    requestAnimationFrame(draw);
  };
  draw();
  const chunks = [];
  recorder = new MediaRecorder(canvas.captureStream(15), { mimeType: 'video/webm' });
  recorder.ondataavailable = (e) => { if (e.data.size) chunks.push(e.data); };
  recorder.onstop = () => {
    drawing = false;
    recorder = null;
    button.textContent = 'Record';
    button.classList.remove('on');
    download(new Blob(chunks, { type: 'video/webm' }), 'quillo-marked.webm');
    say('Saved the recording as quillo-marked.webm.');
  };
  recorder.start(1000);
  button.textContent = 'Stop';
  button.classList.add('on');
  say('Recording…');
});

buildSliders();
call('GET', '/settings').then(showSettings).catch((error) => say(error.message, true));
connectLines();
