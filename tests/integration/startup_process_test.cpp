// The service binary's start-up in a temporary working directory: the sample file when no
// configuration exists, the fatal texts and exit status of configurations that cannot be
// read, and the two options.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "startup/reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvane-startup-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
  int status = -1;  // exit status; -1 when the process did not exit by itself
  std::string out;
  std::string err;
};

// Starts the service in cwd with umask 0 and extra environment variables (the prefork
// variables of the test's own environment removed), waits for it to exit and collects its
// output. Descriptors opened without close-on-exec are inherited. A process still running after a
// minute is killed; the wait only guards against a hang.
Outcome RunService(const std::string& cwd, const std::map<std::string, std::string>& extra = {},
                   const std::vector<std::string>& args = {}) {
  TempDir out_dir;
  const std::string out_path = out_dir / "stdout";
  const std::string err_path = out_dir / "stderr";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    std::string key = kv.substr(0, kv.find('='));
    if (key == "PREFORK_CHILD" || key == "ORVANE_CONFIG_FD" || extra.count(key)) continue;
    env.push_back(kv);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::string binary = ORVANE_BINARY;
  std::vector<std::string> arg_texts = args;
  std::vector<char*> argv{binary.data()};
  for (std::string& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(o, 1);
    dup2(e, 2);
    umask(0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Outcome result;
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "the service did not exit";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

// The system directory /config is searched too; a configuration file there changes what
// these tests see.
bool SystemConfigExists() {
  std::string path;
  bool not_found = false;
  return !config::FindConfigFile({"/config"}, &path, &not_found);
}

#define SKIP_IF_SYSTEM_CONFIG()                                                        \
  if (SystemConfigExists()) {                                                          \
    GTEST_SKIP() << "a configuration file exists in /config, which every start reads"; \
  }

const char kFatal[] = "\tFATAL\t";
const char kNotFoundText[] = "未找到配置文件, 已生成示例配置文件于运行路径下";

TEST(StartupProcess, WritesTheSampleIntoAnEmptyDirectoryAndStops) {
  SKIP_IF_SYSTEM_CONFIG();
  TempDir work;
  Outcome run = RunService(work.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find(kFatal), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(kNotFoundText), std::string::npos) << run.out;
  const std::string file = work / "config.toml";
  EXPECT_EQ(ReadFile(file), config::SampleText());
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(work.path())) entries.push_back(e.path().string());
  EXPECT_EQ(entries, std::vector<std::string>{file});
}

// --help and --version answer and end before any configuration is looked for; any other
// argument is ignored.
TEST(StartupProcess, HelpAndVersionPrintAndExitWhileOtherArgumentsAreIgnored) {
  SKIP_IF_SYSTEM_CONFIG();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out_begins;  // empty: the start without arguments (the sample is written)
  } cases[] = {
      {{"--help"}, 0, "用法: orvane-middle-service [--help | --version]\n"},
      {{"--version"}, 0, "orvane-middle-service 1.0\n"},
      {{"--version", "--help"}, 0, "用法: "},
      {{"--port=80", "-h"}, 1, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args.front());
    TempDir work;
    Outcome run = RunService(work.path(), {}, tc.args);
    EXPECT_EQ(run.status, tc.status);
    EXPECT_EQ(run.err, "");
    if (tc.out_begins.empty()) {
      EXPECT_NE(run.out.find(kNotFoundText), std::string::npos) << run.out;
      EXPECT_EQ(ReadFile(work / "config.toml"), config::SampleText());
    } else {
      EXPECT_TRUE(run.out.starts_with(tc.out_begins)) << run.out;
      EXPECT_TRUE(fs::is_empty(work.path())) << "nothing written";
    }
  }
}

// Creates a Unix socket at path: its status reads as a file, but opening it fails for
// every user (root included).
void MakeSocket(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  close(s);
}

TEST(StartupProcess, ConfigurationsThatCannotBeReadEndTheStart) {
  SKIP_IF_SYSTEM_CONFIG();
  const struct {
    const char* name;
    std::map<std::string, std::string> files;  // "<socket>" makes a socket, "<dir>" a directory
    std::vector<std::string> expected;         // in stdout; "@" stands for the working directory
    bool worker = false;                       // a prefork worker given "[Server" on a descriptor
  } cases[] = {
      {"not TOML",
       {{"config.toml", "[Server\nAddr = ':1'\n"}},
       {kFatal, "配置解析失败 While parsing config: "}},
      {"JSON in config.json is read as TOML",
       {{"config.json", "{\"Server\": {\"Addr\": \":1\"}}\n"}},
       {"配置解析失败 While parsing config: "}},
      {"a bad file in ./conf",
       {{"conf/config.toml", "Addr = \n"}},
       {"配置解析失败 While parsing config: "}},
      {"unreadable",
       {{"config.toml", "<socket>"}},
       {"配置解析失败 open @/config.toml: No such device or address"}},
      {"a directory named config.toml", {{"config.toml", "<dir>"}}, {kNotFoundText}},
      {"a prefork worker reads the master's text, not the directory",
       {},
       {"配置解析失败 While parsing config: "},
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir work;
    for (const auto& [name, content] : tc.files) {
      const std::string path = work / name;
      fs::create_directories(fs::path(path).parent_path());
      if (content == "<socket>") {
        MakeSocket(path);
      } else if (content == "<dir>") {
        fs::create_directory(path);
      } else {
        std::ofstream(path) << content;
      }
    }
    std::map<std::string, std::string> env;
    int fds[2] = {-1, -1};
    if (tc.worker) {
      ASSERT_EQ(pipe(fds), 0);
      ASSERT_EQ(write(fds[1], "[Server\n", 8), 8);
      close(fds[1]);
      env = {{"PREFORK_CHILD", "1"}, {"ORVANE_CONFIG_FD", std::to_string(fds[0])}};
    }
    Outcome run = RunService(work.path(), env);
    if (fds[0] >= 0) close(fds[0]);
    EXPECT_EQ(run.status, 1);
    for (std::string want : tc.expected) {
      if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, work.path());
      EXPECT_NE(run.out.find(want), std::string::npos) << want << "\n--- stdout:\n" << run.out;
    }
    // No sample is written over or beside any of these.
    if (tc.files.count("config.toml") == 0) {
      EXPECT_FALSE(fs::exists(work / "config.toml"));
    } else if (tc.files.at("config.toml") == "<dir>") {
      EXPECT_TRUE(fs::is_empty(work / "config.toml"));
    }
  }
}

// /proc refuses new files even to root: the sample cannot be created, and the error line
// names the path and the reason before the fatal line.
TEST(StartupProcess, ASampleThatCannotBeCreatedIsReported) {
  SKIP_IF_SYSTEM_CONFIG();
  Outcome run = RunService("/proc");
  EXPECT_EQ(run.status, 1);
  std::size_t error = run.out.find("\tERROR\t");
  std::size_t fatal = run.out.find(kNotFoundText);
  ASSERT_NE(error, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/proc/config.toml: No such file or directory", error), std::string::npos)
      << run.out;
  EXPECT_LT(error, fatal);
}

}  // namespace
