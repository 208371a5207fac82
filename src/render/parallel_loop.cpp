// The image loop on worker threads. Workers trace sample rows (and, in the
// adaptive mode, the refined pixels of image rows), each with its own ray
// source; the calling thread hands out the rows, writes the finished ones in
// order and does per sample, per pixel and per row what the one-thread loop
// does (status lines, the stop test). Every jittered pixel starts from its
// own index in the frame's random sequence, so the picture does not depend
// on the number of threads, and a resumed or sliced picture has the
// uninterrupted one's pixels.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/settings.h"
#include "image/targa.h"
#include "render/camera.h"
#include "render/image_loop.h"
#include "render/preview.h"
#include "render/progress.h"

namespace vx {

int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

constexpr int64_t kNoFailure = std::numeric_limits<int64_t>::max();

// One unit of work: a sample row, or the refined pixels of an image row.
// A worker writes its task while the writing thread makes and reads the
// tasks around it, so each task has cache lines of its own.
struct alignas(64) Task {
  enum Kind { kSamples, kRefine };
  Kind kind = kSamples;
  int index = 0;          // sample row, or image row (processing order)
  int64_t position = 0;   // place in the writing order
  int first = 0;          // first grid column traced (samples)
  int count = 0;          // grid columns traced (samples)
  uint64_t draws = 0;     // draw index of the first jittered pixel
  std::vector<int> columns;  // refined pixel columns (refine)
  std::vector<Vec> colors;   // one per column traced
  // What the tracing printed (warnings, a fatal error's message), written
  // out by the writing thread in row order.
  MessageSink messages;

  // Written by the worker under the pool's lock.
  bool done = false;      // the worker has left it
  bool finished = false;  // every colour computed
  std::exception_ptr error;
};

class WorkerPool;

// What a worker does with a task; false when it gave the task up.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual bool run(int worker, Task& task, const WorkerPool& pool) = 0;
};

// Worker threads taking tasks from two queues (refinements first). A task
// is given up when the image stops or when a task earlier in the writing
// order failed; a failure is kept in its task, so no exception leaves a
// worker.
class WorkerPool {
 public:
  WorkerPool(int threads, TaskRunner& runner) : runner_(runner) {
    for (int w = 0; w < threads; ++w) threads_.emplace_back([this, w] { work(w); });
  }
  ~WorkerPool() {
    stop();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(Task* task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      (task->kind == Task::kRefine ? urgent_ : normal_).push_back(task);
    }
    work_ready_.notify_one();
  }

  // Waits until some task is done or the timeout passes.
  void wait_for_progress(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    task_done_.wait_for(lock, timeout, [&] { return completions_ != seen; });
  }
  uint64_t completions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
  }
  bool is_done(const Task& task) {
    std::lock_guard<std::mutex> lock(mutex_);
    return task.done;
  }

  // Every task not yet finished is given up.
  void stop() { stopped_.store(true); }
  bool should_give_up(const Task& task) const {
    return stopped_.load(std::memory_order_relaxed) ||
           task.position > failed_at_.load(std::memory_order_relaxed);
  }

 private:
  void work(int w) {
    for (;;) {
      Task* task = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_ready_.wait(lock, [&] { return closing_ || !urgent_.empty() || !normal_.empty(); });
        if (closing_) return;
        std::deque<Task*>& q = urgent_.empty() ? normal_ : urgent_;
        task = q.front();
        q.pop_front();
      }
      bool finished = false;
      std::exception_ptr error;
      if (!should_give_up(*task)) {
        // What the tracing prints is kept in the task.
        ThreadMessages messages(&task->messages);
        try {
          finished = runner_.run(w, *task, *this);
        } catch (...) {
          error = std::current_exception();
          // Tasks after this one in the writing order are given up.
          int64_t seen = failed_at_.load();
          while (task->position < seen && !failed_at_.compare_exchange_weak(seen, task->position)) {
          }
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        task->done = true;
        task->finished = finished;
        task->error = error;
        ++completions_;
      }
      task_done_.notify_all();
    }
  }

  TaskRunner& runner_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_, task_done_;
  std::deque<Task*> urgent_, normal_;
  bool closing_ = false;
  uint64_t completions_ = 0;
  std::atomic<bool> stopped_{false};
  std::atomic<int64_t> failed_at_{kNoFailure};
};

// Sample rows handed out ahead of the writing, per worker.
constexpr int kRowsAheadPerThread = 8;

// How often the writing thread runs the stop test while it waits.
constexpr std::chrono::milliseconds kPollInterval{20};

class ParallelImage final : public TaskRunner {
 public:
  ParallelImage(std::vector<std::unique_ptr<EyeRaySource>>& sources, const RandomGenerator& start,
                ImageOutput& out, const Camera& camera)
      : sources_(sources),
        start_(start),
        out_(out),
        grid_(camera, out.width, out.height),
        width_(out.width),
        height_(out.height),
        mode_(g_settings.antialias >= 1 && g_settings.antialias <= 3 ? g_settings.antialias : 0),
        samples_(g_settings.max_samples),
        threshold_(g_settings.alias_threshold) {}

  // Renders from the output's start position; returns the random draws of
  // the picture through its last pixel written.
  uint64_t render();
  uint32_t refined_pixels_written = 0;

  bool run(int worker, Task& task, const WorkerPool& pool) override;

 private:
  // Sample rows: plain and jitter trace the pixel rows, the filter the
  // corner rows 0..height, the adaptive mode the rows -1..height (sample row
  // s is grid row s - 1).
  int grid_row(int s) const {
    if (mode_ == 1) return out_.top_first ? s : height_ - s;
    if (mode_ == 3) return out_.top_first ? s - 1 : height_ - s;
    return ImageRowOf(s, height_, out_.top_first);
  }
  int first_sample_row() const { return mode_ == 3 ? 0 : out_.row; }
  int sample_row_end() const {
    return mode_ == 0 || mode_ == 2 ? out_.end : out_.end + (mode_ == 3 ? 2 : 1);
  }
  int64_t sample_position(int s) const { return 2 * static_cast<int64_t>(s); }
  int64_t refine_position(int i) const { return 2 * static_cast<int64_t>(i + 2) + 1; }

  Task* make_sample_task(int s);
  void decide_rows();
  bool replay_samples(const Task& task);
  void replay_output_row(int i, const Task* refine);
  // Waits for a task, submitting and deciding meanwhile; false when the
  // task did not finish (the image stopped, or it failed: then rethrows).
  bool await(Task& task);
  void put(const Vec& color) {
    TargaPutColor(*out_.writer, color);
    FrameProgress().pixel_written();
  }
  // The stop test and the pixel status line after a sample or a pixel.
  void after(int row, int column) {
    if (stopping_) return;
    if (StopRequested()) {
      stop();
      return;
    }
    if (g_settings.status == 3) std::fprintf(stderr, "\r[%d, %d]     ", row, column);
  }
  void row_done(int row) {
    if (g_settings.status == 2 && !stopping_) std::fprintf(stderr, "\r%d ", row);
  }
  void stop() {
    stopping_ = true;
    g_run.aborted = true;
    if (pool_) pool_->stop();
  }
  void submit_ahead();
  Task* sample_task(int s) {
    const int k = s - sample_base_;
    return k >= 0 && k < static_cast<int>(samples_held_.size()) ? samples_held_[k].get() : nullptr;
  }
  void release_sample_rows(int keep_from);

  std::vector<std::unique_ptr<EyeRaySource>>& sources_;
  const RandomGenerator start_;
  ImageOutput& out_;
  SampleGrid grid_;
  int width_, height_;
  int mode_;
  int samples_;
  double threshold_;

  // Tasks are owned here and outlive the pool (declared before it).
  std::deque<std::unique_ptr<Task>> samples_held_;  // sample rows sample_base_ ..
  int sample_base_ = 0;
  int next_submit_ = 0;
  std::deque<std::unique_ptr<Task>> refines_;  // decided image rows, in order
  std::vector<const Task*> refine_of_row_;     // per decided row: its task or null
  int next_decide_ = 0;                        // adaptive: next image row to decide
  uint64_t refined_before_ = 0;                // refined pixels of rows decided
  std::vector<uint64_t> refined_after_row_;    // refined pixels through each decided row
  bool stopping_ = false;
  int window_ = 1;
  std::unique_ptr<WorkerPool> pool_;
};

Task* ParallelImage::make_sample_task(int s) {
  auto task = std::make_unique<Task>();
  task->kind = Task::kSamples;
  task->index = s;
  task->position = sample_position(s);
  if (mode_ == 1) {
    task->first = 0;
    task->count = width_ + 1;
  } else if (mode_ == 3) {
    task->first = -1;
    task->count = width_ + 2;
  } else {
    task->first = s == out_.row ? out_.column : 0;
    task->count = width_ - task->first;
    const uint64_t pixel = static_cast<uint64_t>(s) * static_cast<uint64_t>(width_) + task->first;
    task->draws = mode_ == 2 ? pixel * JitterDraws(samples_) : 0;
  }
  task->colors.resize(static_cast<size_t>(task->count));
  Task* raw = task.get();
  samples_held_.push_back(std::move(task));
  return raw;
}

bool ParallelImage::run(int worker, Task& task, const WorkerPool& pool) {
  EyeRaySource& source = *sources_[static_cast<size_t>(worker)];
  if (task.kind == Task::kRefine) {
    source.random() = start_;
    source.random().skip(task.draws);
    const int y = ImageRowOf(task.index, height_, out_.top_first);
    for (size_t k = 0; k < task.columns.size(); ++k) {
      if (pool.should_give_up(task)) return false;
      task.colors[k] = grid_.jittered(source, task.columns[k], y, samples_);
    }
    return true;
  }
  const int y = grid_row(task.index);
  if (mode_ == 2) {
    source.random() = start_;
    source.random().skip(task.draws);
  }
  for (int k = 0; k < task.count; ++k) {
    if (pool.should_give_up(task)) return false;
    const int x = task.first + k;
    task.colors[static_cast<size_t>(k)] =
        mode_ == 2 ? grid_.jittered(source, x, y, samples_) : grid_.sample(source, x, y);
  }
  return true;
}

// Sample rows are handed out several per thread ahead of the writing.
void ParallelImage::submit_ahead() {
  const int end = sample_row_end();
  while (next_submit_ < end && next_submit_ < sample_base_ + window_ && !stopping_) {
    pool_->submit(make_sample_task(next_submit_));
    ++next_submit_;
  }
}

// Adaptive mode: image row i is decided once sample rows i, i + 1 and i + 2
// are traced; its refined pixels start at the draw index given by the
// refined pixels of every row before it.
void ParallelImage::decide_rows() {
  while (mode_ == 3 && next_decide_ < out_.end) {
    const int i = next_decide_;
    Task* rows[3] = {sample_task(i), sample_task(i + 1), sample_task(i + 2)};
    bool ready = true;
    for (Task* t : rows) ready = ready && t != nullptr && pool_->is_done(*t) && t->finished;
    if (!ready) return;
    const Vec* oldest = rows[0]->colors.data();
    const Vec* middle = rows[1]->colors.data();
    const Vec* newest = rows[2]->colors.data();
    // Pixels already in the file count for the draw index only.
    const int first = i < out_.row ? width_ : i == out_.row ? out_.column : 0;
    std::unique_ptr<Task> task;
    uint64_t before = refined_before_;
    for (int p = 0; p < width_; ++p) {
      if (!NeedsRefinement(oldest, middle, newest, p, threshold_)) continue;
      if (p >= first) {
        if (!task) {
          task = std::make_unique<Task>();
          task->kind = Task::kRefine;
          task->index = i;
          task->position = refine_position(i);
          task->draws = before * JitterDraws(samples_);
        }
        task->columns.push_back(p);
      }
      ++before;
    }
    refined_before_ = before;
    refined_after_row_.push_back(before);
    const Task* decided = nullptr;
    if (task) {
      task->colors.resize(task->columns.size());
      pool_->submit(task.get());
      decided = task.get();
      refines_.push_back(std::move(task));
    }
    refine_of_row_.push_back(decided);
    ++next_decide_;
  }
}

void ParallelImage::release_sample_rows(int keep_from) {
  while (!samples_held_.empty() && sample_base_ < keep_from && samples_held_.front()->done) {
    samples_held_.pop_front();
    ++sample_base_;
  }
}

bool ParallelImage::await(Task& task) {
  for (;;) {
    const uint64_t seen = pool_->completions();
    decide_rows();
    submit_ahead();
    if (pool_->is_done(task)) break;
    pool_->wait_for_progress(seen, kPollInterval);
    if (!stopping_ && StopRequested()) stop();
    FrameProgress().tick();
  }
  // Rows before a failing one are in the file: its message, then the error
  // ends the run.
  if (task.finished || task.error) print_messages(task.messages);
  if (task.error) std::rethrow_exception(task.error);
  return task.finished;
}

// The stop test and status lines of one sample row, and the pixels it
// completes; false when the image stopped.
bool ParallelImage::replay_samples(const Task& task) {
  const int y = grid_row(task.index);
  // The row's pixels (or samples) on the preview, from the writing thread.
  preview_plot_row(y, task.first, task.colors.data(), task.count);
  FrameProgress().add_rays(static_cast<uint64_t>(task.count) *
                           static_cast<uint64_t>(mode_ == 2 ? samples_ : 1));
  if (mode_ == 0 || mode_ == 2) {
    for (int k = 0; k < task.count; ++k) {
      put(task.colors[static_cast<size_t>(k)]);
      after(y, task.first + k);
    }
    row_done(y);
    return true;
  }
  for (int k = 0; k < task.count; ++k) after(y, task.first + k);
  if (mode_ == 1 && task.index > out_.row) {
    const Task& prev = *sample_task(task.index - 1);
    const int first = task.index == out_.row + 1 ? out_.column : 0;
    for (int p = first; p < width_; ++p) {
      put(0.25 * (prev.colors[p] + prev.colors[p + 1] + task.colors[p] + task.colors[p + 1]));
    }
  }
  row_done(y);
  return true;
}

// Adaptive mode: image row i from the middle sample row and its refined
// pixels.
void ParallelImage::replay_output_row(int i, const Task* refine) {
  const int y = ImageRowOf(i, height_, out_.top_first);
  const Task& middle = *sample_task(i + 1);
  if (refine)
    FrameProgress().add_rays(refine->columns.size() * static_cast<uint64_t>(samples_));
  size_t k = 0;
  for (int p = i == out_.row ? out_.column : 0; p < width_; ++p) {
    Vec color = middle.colors[static_cast<size_t>(p + 1)];
    if (refine && k < refine->columns.size() && refine->columns[k] == p) {
      color = refine->colors[k++];
      ++refined_pixels_written;
      preview_plot(p, y, color);  // the refined pixel on the preview
    }
    put(color);
    after(y, p);
  }
}

uint64_t ParallelImage::render() {
  const int threads = static_cast<int>(sources_.size());
  // About eight rows per worker ahead of the writing keep every worker
  // busy while the writing waits for the slowest row.
  window_ = kRowsAheadPerThread * threads + 3;
  // What was printed before the image comes before what the workers print.
  std::fflush(stdout);
  sample_base_ = next_submit_ = first_sample_row();
  pool_ = std::make_unique<WorkerPool>(threads, *this);
  // However the image ends, the workers are joined before the tasks go.
  struct JoinWorkers {
    std::unique_ptr<WorkerPool>& pool;
    ~JoinWorkers() { pool.reset(); }
  } join{pool_};

  uint64_t draws = 0;  // draws through the last pixel written
  const int end = sample_row_end();
  for (int s = first_sample_row(); s < end; ++s) {
    submit_ahead();
    Task* task = sample_task(s);
    // After a stop no more rows are handed out; the finished ones are
    // written.
    if (task == nullptr || !await(*task)) break;
    if (mode_ == 3) {
      // Sample rows before the first missing image row are traced only for
      // the refinement counts.
      if (s >= out_.row) replay_samples(*task);
      const int i = s - 2;
      if (i >= out_.row && i >= 0) {
        // Its three sample rows are traced, so the row is decided now.
        decide_rows();
        const Task* refine = refine_of_row_[static_cast<size_t>(i)];
        if (refine && !await(*const_cast<Task*>(refine))) break;
        replay_output_row(i, refine);
        draws = refined_after_row_[static_cast<size_t>(i)] * JitterDraws(samples_);
        while (!refines_.empty() && refines_.front()->index <= i) refines_.pop_front();
      }
      // The rows from s on are still to be replayed or decided with.
      release_sample_rows(std::min(s, next_decide_));
    } else {
      replay_samples(*task);
      if (mode_ == 2)
        draws = (static_cast<uint64_t>(s) + 1) * static_cast<uint64_t>(width_) *
                JitterDraws(samples_);
      release_sample_rows(mode_ == 1 ? s : s + 1);
    }
  }
  return draws;
}

}  // namespace

void RayTraceImageParallel(const EyeRaySourceMaker& make_source, int threads,
                           RandomGenerator& sequence, const std::string& output_name,
                           int x_resolution, int y_resolution, bool resume, int pixel_size,
                           bool rle, int image_descriptor) {
  RenderMissingRows(output_name, x_resolution, y_resolution, resume, pixel_size, rle,
                    image_descriptor, [&](ImageOutput& o) {
                      // Sources are made here, so a failure to make one ends
                      // the run before any worker starts.
                      std::vector<std::unique_ptr<EyeRaySource>> sources;
                      for (int w = 0; w < std::max(1, threads); ++w)
                        sources.push_back(make_source());
                      const Camera camera = MakeCamera(g_settings);
                      ParallelImage image(sources, sequence, o, camera);
                      const uint64_t draws = image.render();
                      g_run.stats.jittered_rays += image.refined_pixels_written;
                      sequence.skip(draws);
                    });
}

}  // namespace vx
