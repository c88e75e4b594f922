'use strict';
// The page of quillo-detect --serve: the live picture and the lines.
const token = new URLSearchParams(location.search).get('token');
const withToken = (path) => token ? path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token) : path;
const live = document.getElementById('live');
live.src = withToken('stream.mjpg');
