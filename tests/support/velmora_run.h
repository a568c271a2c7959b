// Runs the real velmora binary (VLM_BINARY) in a fresh temporary folder and
// reads back what it wrote.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vlmrun {

namespace fs = std::filesystem;

inline std::string readFile(fs::path const& name) {
  std::ifstream file(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void writeFile(fs::path const& name, std::string const& text) {
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  file << text;
}

inline std::vector<std::string> splitLines(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct TResult {
  int code = -1;
  std::string out;
  std::string err;
};

// A temporary folder for one test, and the program to run in it.
class VelmoraRun : public ::testing::Test {
protected:
  void SetUp() override {
    char const* binary = std::getenv("VLM_BINARY");
    char const* source = std::getenv("VLM_SOURCE_DIR");
    ASSERT_NE(binary, nullptr);
    ASSERT_NE(source, nullptr);
    program = binary;
    sourceDir = source;
    char pattern[] = "/tmp/vlm_out_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = fs::canonical(pattern);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Runs velmora with the words of args in `where` (default: the test folder).
  // inChild runs in the child process just before the program starts (limits, signal dispositions).
  TResult run(std::string const& args, fs::path where = {}, std::function<void()> const& inChild = {}) {
    return finish(start(args, where, inChild));
  }

  // Starts velmora without waiting for it; finish() waits and reads its output.
  pid_t start(std::string const& args, fs::path where = {}, std::function<void()> const& inChild = {}) {
    if (where.empty()) where = folder;
    std::vector<std::string> words{program.string()};
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w);
    const fs::path outFile = folder / ".stdout";
    const fs::path errFile = folder / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || chdir(where.c_str()) != 0) _exit(126);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      if (inChild) inChild();
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  TResult finish(pid_t pid) {
    const fs::path outFile = folder / ".stdout";
    const fs::path errFile = folder / ".stderr";
    TResult r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    std::error_code ignored;
    fs::remove(outFile, ignored);
    fs::remove(errFile, ignored);
    return r;
  }

  // Every regular file under `dir`, by path relative to it.
  static std::map<std::string, std::string> filesUnder(fs::path const& dir) {
    std::map<std::string, std::string> files;
    for (auto const& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = readFile(entry.path());
    return files;
  }

  fs::path program;
  fs::path sourceDir;
  fs::path folder;
};

// A model file: demes of the given sizes and samples, an optional migration
// matrix (rows of the file), growth rates, events, and `chromosomes`
// independent chromosomes of the given block lines.
struct ModelText {
  std::vector<long> sizes;
  std::vector<int> samples;
  std::vector<double> growth;          // empty: no growth
  std::vector<std::string> matrixRows; // empty: no matrix
  std::vector<std::string> events;
  int chromosomes = 1;
  std::vector<std::string> blocks{"DNA 100 0 1e-6 0.33"};
  // When not empty: one structure (its block lines) per chromosome, instead of blocks for all.
  std::vector<std::vector<std::string>> structures;

  std::string str() const {
    std::ostringstream os;
    os << "//Number of population samples (demes)\n" << sizes.size() << "\n//Population effective sizes\n";
    for (long s : sizes) os << s << "\n";
    os << "//Sample sizes\n";
    for (int s : samples) os << s << "\n";
    os << "//Growth rates\n";
    for (size_t i = 0; i < sizes.size(); ++i) os << (growth.empty() ? 0.0 : growth[i]) << "\n";
    os << "//Number of migration matrices\n" << (matrixRows.empty() ? 0 : 1) << "\n";
    if (!matrixRows.empty()) {
      os << "//Migration matrix 0\n";
      for (auto const& row : matrixRows) os << row << "\n";
    }
    os << "//Historical events\n" << events.size() << " historical events\n";
    for (auto const& e : events) os << e << "\n";
    os << "//Number of independent loci [chromosomes]\n" << chromosomes << (structures.empty() ? " 0\n" : " 1\n");
    for (auto const& structure : structures.empty() ? std::vector<std::vector<std::string>>{blocks} : structures) {
      os << "//Per chromosome: number of linkage blocks\n" << structure.size() << "\n";
      os << "//Per block: data type, num loci, rec. rate and mut rate + optional parameters\n";
      for (auto const& b : structure) os << b << "\n";
    }
    return os.str();
  }
};

}  // namespace vlmrun
