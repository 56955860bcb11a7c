#include "lsd/seed_regions.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "parallel_loop.h"

#include "lsd/grow_region_in_band.h"
#include "lsd/level_line_field.h"

// How the strips give the sequential result. Each strip grows its own seeds in seed order, as
// if the pixels outside it were taken, and notes for every pixel which seed took it. Seeds of
// two strips never meet there, so every region is the sequential one as long as no region
// before it wanted a pixel of another strip. Then the seeds are walked in seed order: a seed
// whose strip region did not reach beyond its strip, and whose pixels and their neighbours
// (all it read) hold no pixel whose owner has changed, read exactly what it would have read
// in sequence, and its region stands. Any other seed is grown again on the owners as they
// stand at that point of the sequence, and the pixels whose owner that changes are marked,
// so that every later seed that read them is grown again too.

namespace {

// Owner value of a pixel no seed has taken; seed s is stored as s + 1.
constexpr uint32_t kNoOwner = 0;
// How far ahead a strip fetches memory: the neighbourhoods of the seeds that will grow,
// counted among those, and every seed's own mark, counted among all seeds.
constexpr size_t kGrowLookAhead = 8;
constexpr size_t kMarkLookAhead = 32;

// A region grown in a strip: its seed, its pixels in the strip's part of the log, its
// bounding box, its angle, and whether it wanted a pixel of another strip.
struct StripRegion {
  uint32_t seed;
  uint32_t size;
  size_t first;
  int32_t x0, y0, x1, y1;
  double angle;
  bool outside;
};

// Owners as they stand when seed `value - 1`, at (seed_x, seed_y) in bin seed_bin, is grown
// again: a pixel is taken by an earlier region or by this one already, or it is an isolated
// seed met earlier in seed order (those only ever mark themselves, so their owner is not
// recorded: it follows from their place in the order).
struct ReplayMarks {
  uint32_t* owner;
  size_t cols;
  uint32_t value;
  const SeedRegionInput* in;
  int seed_bin;
  size_t seed_x, seed_y;
  bool taken(size_t x, size_t y) const {
    const size_t adr = x + y * cols;
    const uint32_t v = owner[adr];
    if (v != kNoOwner && v <= value) return true;
    if (in->alone == nullptr || !in->alone[adr]) return false;
    // Only pixels of the first cols - 1 columns and rows - 1 rows are seeds; an isolated
    // pixel has a defined angle, so it is one of them.
    if (x + 1 >= in->angles->cols || y + 1 >= in->angles->rows) return false;
    const int bin = magnitude_bin(in->modgrad->data[adr], in->max_magnitude);
    if (bin != seed_bin) return bin > seed_bin;
    return x != seed_x ? x < seed_x : y < seed_y;
  }
  void take(size_t x, size_t y) { owner[x + y * cols] = value; }
};

void prefetch_neighbourhood(const PixelPoint& seed, const ImageDouble* angles,
                            const unsigned char* used) {
  const size_t cols = angles->cols;
  const size_t centre = static_cast<size_t>(seed.x) + static_cast<size_t>(seed.y) * cols;
  const size_t first = seed.y > 0 ? centre - cols : centre;
  const size_t last = static_cast<uint32_t>(seed.y) + 1 < angles->rows ? centre + cols : centre;
  for (size_t adr = first; adr <= last; adr += cols) {
    __builtin_prefetch(angles->data + adr);
    __builtin_prefetch(used + adr);
  }
}

template <class T>
T* zeroed(size_t count, const char* failure = "not enough memory.") {
  T* block = static_cast<T*>(calloc(count, sizeof(T)));
  if (block == nullptr) lsd_fail(failure);
  // Strips fill these at once; small pages would queue their faults on the page-table locks.
  advise_huge_pages(block, count * sizeof(T));
  return block;
}

// The pixels whose owner the walk has changed: one flag a pixel, and one a cell of 8 x 8
// pixels over them, so that the walk, which asks about every seed, mostly reads the small
// cell grid alone.
class ChangedOwners {
 public:
  ChangedOwners(uint32_t cols, uint32_t rows)
      : grid_cols_((static_cast<size_t>(cols) + 7) >> 3),
        cells_(grid_cols_ * ((static_cast<size_t>(rows) + 7) >> 3), 0) {}
  ~ChangedOwners() { free(pixels_); }
  ChangedOwners(const ChangedOwners&) = delete;
  ChangedOwners& operator=(const ChangedOwners&) = delete;

  void set(int x, int y) {
    // Zeroed pages cost nothing until touched, and changes gather near the strips' borders.
    if (pixels_ == nullptr) pixels_ = zeroed<unsigned char>(cells_.size() * 64);
    cells_[cell(x, y)] = 1;
    pixels_[pixel(x, y)] = 1;
  }
  bool at(int x, int y) const { return cells_[cell(x, y)] != 0 && pixels_[pixel(x, y)] != 0; }
  // Whether any pixel of the box x0..x1, y0..y1 has changed.
  bool any_in(int x0, int y0, int x1, int y1) const {
    bool some = false;
    for (int gy = y0 >> 3; gy <= y1 >> 3 && !some; ++gy) {
      for (int gx = x0 >> 3; gx <= x1 >> 3; ++gx) {
        if (cells_[static_cast<size_t>(gy) * grid_cols_ + gx] != 0) {
          some = true;
          break;
        }
      }
    }
    if (!some) return false;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if (at(x, y)) return true;
      }
    }
    return false;
  }

 private:
  size_t cell(int x, int y) const {
    return (static_cast<size_t>(y) >> 3) * grid_cols_ + (static_cast<size_t>(x) >> 3);
  }
  // Pixels are stored cell by cell, so that a cell's flags share a cache line.
  size_t pixel(int x, int y) const { return cell(x, y) * 64 + (y & 7) * 8 + (x & 7); }

  size_t grid_cols_;
  std::vector<unsigned char> cells_;
  unsigned char* pixels_ = nullptr;
};

int automatic_strips(uint32_t rows) {
  const int threads = cv::getNumThreads();
  if (threads <= 1) return 1;
  // Several strips per thread even out the work (the seeds crowd where the picture is busy).
  // Every border sends regions to be grown again one after the other, so there are never
  // more than 16 strips, nor strips of fewer than 32 rows.
  return std::max(1, std::min({4 * threads, 16, static_cast<int>(rows / 32)}));
}

}  // namespace

void grow_seed_regions(const SeedRegionInput& in, int strips, const RegionSink& sink) {
  const ImageDouble* angles = in.angles;
  const PixelPoint* seeds = in.seeds;
  const size_t seed_count = in.seed_count;
  const unsigned char* seed_alone = in.seed_alone;
  const double prec = in.prec;
  const int min_region_size = in.min_region_size;
  if (seed_count == 0) return;
  const uint32_t cols = angles->cols;
  const uint32_t rows = angles->rows;
  const size_t pixels = static_cast<size_t>(cols) * rows;
  const int last_x = static_cast<int>(cols) - 1;
  const int last_y = static_cast<int>(rows) - 1;
  if (strips <= 0) strips = automatic_strips(rows);
  strips = std::min(strips, static_cast<int>(rows));

  // Rows of strip k: row_begin(k) .. row_begin(k + 1) - 1.
  const auto row_begin = [&](int k) {
    return static_cast<int>(static_cast<int64_t>(k) * rows / strips);
  };
  std::vector<int> strip_of_row(rows);
  for (int k = 0; k < strips; ++k) {
    for (int y = row_begin(k); y < row_begin(k + 1); ++y) strip_of_row[y] = k;
  }

  // Each strip's seeds, in seed order, and the seeds the walk in seed order visits: an
  // isolated seed only marks itself, where it is still free, and has no region; whether it
  // did is read from its place in the order whenever a region grown again asks. Both lists
  // are written by chunks of the seed array in parallel: each chunk counts its seeds of each
  // strip and its seeds that grow, and then writes them at the places the chunks before it
  // leave, so the lists come out as one pass over the whole array would write them.
  const size_t strip_count = static_cast<size_t>(strips);
  const size_t threads = static_cast<size_t>(std::max(1, cv::getNumThreads()));
  const size_t chunks = threads == 1 ? 1 : std::clamp<size_t>(seed_count / 4096, 1, 2 * threads);
  const auto chunk_begin = [&](size_t c) { return c * seed_count / chunks; };
  const auto grows_from = [&](size_t s) { return seed_alone == nullptr || !seed_alone[s]; };
  // First the counts, then in their place the first place of each chunk's seeds.
  std::vector<size_t> chunk_strip(chunks * strip_count, 0);
  std::vector<size_t> chunk_walked(chunks, 0);
  vistrel_parallel::parallel_for(cv::Range(0, static_cast<int>(chunks)), [&](const cv::Range& r) {
    for (size_t c = static_cast<size_t>(r.start); c < static_cast<size_t>(r.end); ++c) {
      size_t* in_strip = chunk_strip.data() + c * strip_count;
      size_t growing = 0;
      for (size_t s = chunk_begin(c); s < chunk_begin(c + 1); ++s) {
        ++in_strip[strip_of_row[seeds[s].y]];
        growing += grows_from(s) ? 1 : 0;
      }
      chunk_walked[c] = growing;
    }
  });
  std::vector<size_t> strip_first(strip_count + 1, 0);
  for (size_t k = 0; k < strip_count; ++k) {
    size_t place = strip_first[k];
    for (size_t c = 0; c < chunks; ++c) {
      const size_t n = chunk_strip[c * strip_count + k];
      chunk_strip[c * strip_count + k] = place;
      place += n;
    }
    strip_first[k + 1] = place;
  }
  size_t walked_count = 0;
  for (size_t c = 0; c < chunks; ++c) {
    const size_t n = chunk_walked[c];
    chunk_walked[c] = walked_count;
    walked_count += n;
  }
  // Both written in full below, so left unzeroed.
  uint32_t* order = static_cast<uint32_t*>(malloc(lsd_array_bytes(seed_count, sizeof(uint32_t))));
  uint32_t* walked = static_cast<uint32_t*>(malloc(lsd_array_bytes(seed_count, sizeof(uint32_t))));
  if (order == nullptr || walked == nullptr) lsd_fail("not enough memory.");
  // Written by the chunks at once, like the arrays of zeroed().
  advise_huge_pages(order, seed_count * sizeof(uint32_t));
  advise_huge_pages(walked, seed_count * sizeof(uint32_t));
  vistrel_parallel::parallel_for(cv::Range(0, static_cast<int>(chunks)), [&](const cv::Range& r) {
    std::vector<size_t> next(strip_count);
    for (size_t c = static_cast<size_t>(r.start); c < static_cast<size_t>(r.end); ++c) {
      std::copy_n(chunk_strip.begin() + static_cast<std::ptrdiff_t>(c * strip_count), strip_count,
                  next.begin());
      size_t w = chunk_walked[c];
      uint32_t discarded;
      for (size_t s = chunk_begin(c); s < chunk_begin(c + 1); ++s) {
        order[next[strip_of_row[seeds[s].y]]++] = static_cast<uint32_t>(s);
        // An isolated seed is written aside instead of being branched around: about half
        // the seeds are, in no order a branch predictor could learn.
        const bool grows = grows_from(s);
        *(grows ? walked + w : &discarded) = static_cast<uint32_t>(s);
        w += grows ? 1 : 0;
      }
    }
  });

  unsigned char* used = zeroed<unsigned char>(pixels);
  uint32_t* owner = zeroed<uint32_t>(pixels);
  // The strips' regions: strip k writes its pixels from the first pixel of its rows on, and
  // cannot hold more than its own pixels.
  // The region log holds every region's pixels, as the region array does in the
  // straightforward form, and fails with that array's message.
  PixelPoint* log = zeroed<PixelPoint>(pixels, "not enough memory!");
  std::vector<std::vector<StripRegion>> regions(static_cast<size_t>(strips));

  vistrel_parallel::parallel_for(
      cv::Range(0, strips),
      [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
          const int first_row = row_begin(k);
          const int last_row = row_begin(k + 1) - 1;
          const size_t log_first = static_cast<size_t>(first_row) * cols;
          size_t log_size = 0;
          std::vector<StripRegion>& grown = regions[static_cast<size_t>(k)];
          const uint32_t* list = order + strip_first[k];
          const size_t count = strip_first[k + 1] - strip_first[k];
          const auto grows = [&](size_t i) { return grows_from(list[i]); };
          size_t fetch = 0;
          const auto fetch_next_growing = [&]() {
            while (fetch < count && !grows(fetch)) ++fetch;
            if (fetch < count) prefetch_neighbourhood(seeds[list[fetch++]], angles, used);
          };
          for (size_t j = 0; j < kGrowLookAhead; ++j) fetch_next_growing();
          for (size_t i = 0; i < count; ++i) {
            if (i + kMarkLookAhead < count) {
              const PixelPoint& later = seeds[list[i + kMarkLookAhead]];
              __builtin_prefetch(
                  used + static_cast<size_t>(later.x) + static_cast<size_t>(later.y) * cols, 1);
            }
            if (grows(i)) fetch_next_growing();
            const uint32_t s = list[i];
            const PixelPoint p = seeds[s];
            const size_t adr = static_cast<size_t>(p.x) + static_cast<size_t>(p.y) * cols;
            // An isolated seed ends up used whether it was already or not: it is marked
            // without reading its mark first.
            if (!grows_from(s)) {
              used[adr] = PIXEL_USED;
              continue;
            }
            if (used[adr] == PIXEL_USED) continue;
            UsedImageMarks marks{used, cols};
            PixelPoint* reg = log + log_first + log_size;
            int size = 0;
            double angle = 0.0;
            const bool outside = grow_region_in_band(p.x, p.y, angles, reg, &size, &angle, marks,
                                                     prec, last_x, last_y, first_row, last_row);
            StripRegion r{s,
                          static_cast<uint32_t>(size),
                          log_first + log_size,
                          p.x,
                          p.y,
                          p.x,
                          p.y,
                          angle,
                          outside};
            for (int j = 1; j < size; ++j) {
              r.x0 = std::min(r.x0, reg[j].x);
              r.x1 = std::max(r.x1, reg[j].x);
              r.y0 = std::min(r.y0, reg[j].y);
              r.y1 = std::max(r.y1, reg[j].y);
            }
            grown.push_back(r);
            log_size += static_cast<size_t>(size);
          }
          // Owners are written once the strip is grown, region after region from the log:
          // a tight run of stores, kept out of the growth's own memory traffic.
          for (const StripRegion& r : grown) {
            const uint32_t value = r.seed + 1;
            const PixelPoint* reg = log + r.first;
            for (uint32_t j = 0; j < r.size; ++j) {
              owner[static_cast<size_t>(reg[j].x) + static_cast<size_t>(reg[j].y) * cols] = value;
            }
          }
        }
      },
      strips);
  free(used);
  free(order);

  // The walk in seed order.
  ChangedOwners changed(cols, rows);
  const auto box_changed = [&](const StripRegion& r) {
    // All the region read: its pixels and their neighbours. Long regions (a line across the
    // image) are checked pixel by pixel instead of by their box.
    const int x0 = std::max(r.x0 - 1, 0);
    const int x1 = std::min(r.x1 + 1, last_x);
    const int y0 = std::max(r.y0 - 1, 0);
    const int y1 = std::min(r.y1 + 1, last_y);
    const int64_t box = static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
    if (box <= 9 * static_cast<int64_t>(r.size)) return changed.any_in(x0, y0, x1, y1);
    const PixelPoint* reg = log + r.first;
    for (uint32_t i = 0; i < r.size; ++i) {
      if (changed.any_in(std::max(reg[i].x - 1, 0), std::max(reg[i].y - 1, 0),
                         std::min(reg[i].x + 1, last_x), std::min(reg[i].y + 1, last_y))) {
        return true;
      }
    }
    return false;
  };
  std::vector<size_t> next_region(static_cast<size_t>(strips), 0);
  PixelPoint* replay = nullptr;   // a region grown again; only its pages in use are touched
  unsigned char* mark = nullptr;  // scratch marks of the pixels a strip gave a seed

  for (size_t w = 0; w < walked_count; ++w) {
    const uint32_t s = walked[w];
    const PixelPoint p = seeds[s];
    const int k = strip_of_row[p.y];
    std::vector<StripRegion>& grown = regions[static_cast<size_t>(k)];
    const StripRegion* r = nullptr;
    if (next_region[k] < grown.size() && grown[next_region[k]].seed == s) {
      r = &grown[next_region[k]++];
    }
    if (!changed.at(p.x, p.y) && (r == nullptr || (!r->outside && !box_changed(*r)))) {
      if (r != nullptr && static_cast<int>(r->size) >= min_region_size) {
        sink(log + r->first, static_cast<int>(r->size), r->angle);
      }
      continue;
    }

    if (replay == nullptr) {
      replay = zeroed<PixelPoint>(pixels);
      mark = zeroed<unsigned char>(pixels);
    }
    const uint32_t value = s + 1;
    const size_t adr = static_cast<size_t>(p.x) + static_cast<size_t>(p.y) * cols;
    const auto at = [&](const PixelPoint& q) {
      return static_cast<size_t>(q.x) + static_cast<size_t>(q.y) * cols;
    };
    // What the strip gave this seed, taken back where it still holds it.
    const PixelPoint* before = nullptr;
    int before_size = 0;
    if (r != nullptr) {
      before = log + r->first;
      before_size = static_cast<int>(r->size);
    }
    for (int i = 0; i < before_size; ++i) {
      const size_t q = at(before[i]);
      mark[q] = 1;
      if (owner[q] == value) owner[q] = kNoOwner;
    }

    // The seed as the loop meets it.
    const PixelPoint* after = nullptr;
    int after_size = 0;
    double angle = 0.0;
    if (owner[adr] != kNoOwner && owner[adr] < value) {
      // Taken by an earlier seed.
    } else {
      const int seed_bin = magnitude_bin(in.modgrad->data[adr], in.max_magnitude);
      ReplayMarks marks{
          owner, cols, value, &in, seed_bin, static_cast<size_t>(p.x), static_cast<size_t>(p.y)};
      grow_region_in_band(p.x, p.y, angles, replay, &after_size, &angle, marks, prec, last_x,
                          last_y, 0, last_y);
      after = replay;
    }

    // Pixels whose owner is not what the strip said.
    for (int i = 0; i < after_size; ++i) {
      const size_t q = at(after[i]);
      if (mark[q] == 1) {
        mark[q] = 2;
      } else {
        changed.set(after[i].x, after[i].y);
      }
    }
    for (int i = 0; i < before_size; ++i) {
      const size_t q = at(before[i]);
      if (mark[q] == 1) changed.set(before[i].x, before[i].y);
      mark[q] = 0;
    }
    for (int i = 0; i < after_size; ++i) mark[at(after[i])] = 0;

    if (after == replay && after_size >= min_region_size) sink(replay, after_size, angle);
  }

  free(walked);
  free(owner);
  free(log);
  free(replay);
  free(mark);
}
