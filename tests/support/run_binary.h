// Test helper: runs the vextrel binary in a scratch working folder of its
// own and captures what it did: exit status, standard output, standard
// error and the files it wrote. The binary never reads the test runner's
// terminal (its standard input is /dev/null), and a run that does not end
// within the time limit is killed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace vx::testing_run {

namespace fs = std::filesystem;

// What one run of the binary did.
struct BinaryRun {
  // The exit status, or -1 when the binary did not exit normally (ended by
  // a signal, killed at the time limit, or not started).
  int status = -1;
  // The signal that ended it, 0 when it exited.
  int signal = 0;
  bool timed_out = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The bytes of a file; empty when it cannot be read.
inline std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The words of a command line, split at white space (no quoting).
inline std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A scratch working folder for runs of the binary, removed with the
// runner. Runs of one runner share the folder, so a later run sees the
// files of an earlier one.
class BinaryRunner {
 public:
  explicit BinaryRunner(std::string binary = VEXTREL_BINARY) : binary_(std::move(binary)) {
    std::string tmpl = (fs::temp_directory_path() / "vextrel_run_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a scratch folder: " << std::strerror(errno);
      return;
    }
    root_ = tmpl;
    dir_ = root_ / "work";
    fs::create_directories(dir_);
  }
  ~BinaryRunner() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  BinaryRunner(const BinaryRunner&) = delete;
  BinaryRunner& operator=(const BinaryRunner&) = delete;

  // The working folder of the runs.
  const fs::path& dir() const { return dir_; }

  // Writes a file (a scene, an include, an initialization file) into the
  // working folder and returns its path.
  fs::path Write(const std::string& name, const std::string& text) const {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Copies a file into the working folder, under its own name.
  fs::path Copy(const fs::path& source) const {
    const fs::path path = dir_ / source.filename();
    std::error_code ec;
    fs::copy_file(source, path, fs::copy_options::overwrite_existing, ec);
    if (ec) ADD_FAILURE() << "cannot copy " << source << ": " << ec.message();
    return path;
  }
  // Copies every file of a folder with the extension (".scn") into the
  // working folder.
  void CopyAll(const fs::path& folder, const std::string& extension) const {
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().extension() == extension) Copy(entry.path());
  }
  // The bytes of a file of the working folder (an image the binary wrote);
  // empty when it does not exist.
  std::string Read(const std::string& name) const { return ReadBytes(dir_ / name); }
  bool Exists(const std::string& name) const { return fs::exists(dir_ / name); }

  // Sets a variable of the binary's environment for the following runs.
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  // The longest a run may take before it is killed.
  void SetTimeLimit(std::chrono::seconds limit) { limit_ = limit; }

  // Runs the binary in the working folder with the arguments, followed by
  // the words of `options`.
  BinaryRun Run(std::vector<std::string> args, const std::string& options = "") const {
    for (std::string& w : Words(options)) args.push_back(std::move(w));
    BinaryRun run;
    if (dir_.empty()) return run;
    const fs::path out_path = root_ / "stdout", err_path = root_ / "stderr";

    // Everything the child needs is made before the fork.
    std::vector<std::string> arg_text{binary_};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; e++) {
      const std::string entry = *e;
      if (!env_.count(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env_) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = dir_.string(), out_file = out_path.string(),
                      err_file = err_path.string();

    const pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "cannot start " << binary_ << ": " << std::strerror(errno);
      return run;
    }
    if (pid == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
          dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
        _exit(127);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }

    int raw = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    long pause_ns = 100000;
    for (;;) {
      const pid_t done = waitpid(pid, &raw, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) {
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
        return run;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
        run.timed_out = true;
        ADD_FAILURE() << binary_ << " killed after " << limit_.count() << " s";
        break;
      }
      const timespec pause{0, pause_ns};
      nanosleep(&pause, nullptr);
      if (pause_ns < 20000000) pause_ns *= 2;
    }
    if (WIFEXITED(raw) && !run.timed_out) run.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
    run.out = ReadBytes(out_path);
    run.err = ReadBytes(err_path);
    return run;
  }

 private:
  std::string binary_;
  fs::path root_;  // holds the working folder and the captured streams
  fs::path dir_;
  std::map<std::string, std::string> env_;
  std::chrono::seconds limit_{300};
};

}  // namespace vx::testing_run
