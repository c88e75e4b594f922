// The row scaffolding every kernel shares: which source rows are prepared,
// which weights between rows are kept, the band's row loop. A kernel's
// source includes this inside a namespace of its own after
// frame_pass_kernels.h, so the code is compiled once for each instruction
// set and no copy built with one set is ever linked in place of another's,
// as OpenCV's dispatch does with its per-set namespaces. No include guard:
// each namespace gets its own copy.

// The prepared forms (split planes, copies) of the last three source rows a
// band reads, each made once; a source row is known by its pointer, since a
// reflected row is the same pointer.
template <typename Slot>
class RowSlots {
 public:
  explicit RowSlots(const Slot (&slots)[3]) : slots_{slots[0], slots[1], slots[2]} {}

  // The slot holding `row`, made by prepare(row, slot) unless one holds it
  // already; a slot is taken from a row not in `keep`.
  template <typename Prepare>
  const Slot& get(const std::uint8_t* row, const std::uint8_t* const keep[3], const Prepare& prepare) {
    for (int s = 0; s < 3; ++s) {
      if (rows_[s] == row) return slots_[s];
    }
    int s = 0;
    while (rows_[s] == keep[0] || rows_[s] == keep[1] || rows_[s] == keep[2]) ++s;
    prepare(row, slots_[s]);
    rows_[s] = row;
    return slots_[s];
  }

 private:
  Slot slots_[3];
  const std::uint8_t* rows_[3] = {nullptr, nullptr, nullptr};
};

// The weights between two pairs of rows: a row's down weights are the next
// row's up weights, and at the picture's edges both are one pair.
class VerticalWeights {
 public:
  VerticalWeights(float* first, float* second) : rows_{first, second} {}

  // The weights between rows a and b, in either order, made by compute(out)
  // unless held; the pair keepA, keepB stays if it is held.
  template <typename Compute>
  const float* between(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* keepA,
                       const std::uint8_t* keepB, const Compute& compute) {
    for (int s = 0; s < 2; ++s) {
      if (holds(s, a, b)) return rows_[s];
    }
    const int s = holds(0, keepA, keepB) ? 1 : 0;
    compute(rows_[s]);
    pairs_[s][0] = a;
    pairs_[s][1] = b;
    return rows_[s];
  }

 private:
  bool holds(int s, const std::uint8_t* a, const std::uint8_t* b) const {
    return (pairs_[s][0] == a && pairs_[s][1] == b) || (pairs_[s][0] == b && pairs_[s][1] == a);
  }

  float* rows_[2];
  const std::uint8_t* pairs_[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
};

// The band's rows in order. The kernel gives prepare(row, slot),
// weightsBetween(slotA, slotB, out) and filterRow(i, up, mid, down,
// upWeights, downWeights) for row i of the band.
template <typename Slot, typename Kernel>
void filterRows(const BandJob& job, const Slot (&storage)[3], float* verticalFirst, float* verticalSecond,
                Kernel& kernel) {
  RowSlots<Slot> slots(storage);
  VerticalWeights vertical(verticalFirst, verticalSecond);
  const auto prepare = [&](const std::uint8_t* row, Slot& slot) { kernel.prepare(row, slot); };
  for (int i = 0; i < job.rows; ++i) {
    const std::uint8_t* const need[3] = {job.source[i], job.source[i + 1], job.source[i + 2]};
    const Slot& up = slots.get(need[0], need, prepare);
    const Slot& mid = slots.get(need[1], need, prepare);
    const Slot& down = slots.get(need[2], need, prepare);
    const float* upWeights = vertical.between(need[0], need[1], nullptr, nullptr,
                                              [&](float* out) { kernel.weightsBetween(up, mid, out); });
    const float* downWeights = vertical.between(need[1], need[2], need[0], need[1],
                                                [&](float* out) { kernel.weightsBetween(mid, down, out); });
    kernel.filterRow(i, up, mid, down, upWeights, downWeights);
    job.rowDone(job.context, i);
  }
}
