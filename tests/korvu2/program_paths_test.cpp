// The built search program given paths that a careless user may give: a swap path that
// is also a file the run reads or writes (also behind links that lead to no file yet) or
// the run's standard output or error, a swap path another run holds, a run ended by a
// hang-up while its swap file is open, and subject inputs that are missing or cannot
// be read. Each run is checked for its message, its exit status, and a folder left
// exactly as it was (every file's checksum before and after).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/program_run.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using korvu_test::ReadAll;
using korvu_test::TempDir;
using korvu_test::WriteAll;

const std::string kKorvu2 = std::string(KORVU_BIN_DIR) + "/apps/korvu2/korvu2";
const std::string kData = KORVU_TEST_DATA;

// The paths whose entries differ, one line each ("" when none).
std::string changes(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string d;
  for (const auto& [k, v] : a)
    if (auto it = b.find(k); it == b.end() || it->second != v) d += "changed or gone: " + k + "\n";
  for (const auto& [k, v] : b)
    if (!a.contains(k)) d += "new: " + k + " (" + v + ")\n";
  return d;
}

// True once a run holds the lock of the swap file at path (the engine has it).
bool lockedByARun(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

struct Outcome {
  int status = -1;  // exit status, or 128 + the signal that ended the run
  std::string out, err;
};

// Runs the program in dir with args; with a signal, sends it once the run holds the
// swap file `watched`. The output is caught outside dir.
Outcome runProgram(const std::string& dir, const std::string& captureDir, const std::vector<std::string>& args,
                   int sig = 0, const std::string& watched = "") {
  const std::string o = captureDir + "/out", e = captureDir + "/err";
  std::vector<const char*> argv{kKorvu2.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGHUP, SIG_DFL);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int fo = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    ::execv(kKorvu2.c_str(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  Outcome r;
  if (pid < 0) return r;
  if (sig != 0) {
    bool open = false;
    for (int i = 0; i < 3000 && !open; ++i) {
      open = lockedByARun(watched);
      if (!open) ::usleep(5000);
    }
    EXPECT_TRUE(open) << "the run never opened " << watched;
    ::kill(pid, sig);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  r.out = ReadAll(o);
  r.err = ReadAll(e);
  return r;
}

TEST(ProgramPaths, RefusedOrNamedAndTheFolderUnchanged) {
  if (!fs::exists(kKorvu2)) GTEST_SKIP() << "program not built: " << kKorvu2;
  TempDir tmp;
  const std::string dir = tmp / "w";
  fs::create_directories(dir + "/so");
  fs::create_directories(dir + "/h");
  fs::create_directories(dir + "/long");
  fs::create_directories(dir + "/nest/sub");
  fs::create_directory_symlink("so", dir + "/toso");
  fs::copy_file(kData + "/1A8O.pdb", dir + "/q.pdb");
  fs::copy_file(kData + "/1A8O.cif", dir + "/a.cif");
  fs::copy_file(kData + "/1LCD.pdb", dir + "/b.pdb");
  fs::copy_file(kData + "/5o3u_A.pdb.gz", dir + "/long.pdb.gz");
  WriteAll(dir + "/empty.pdb", "");
  fs::create_hard_link(dir + "/empty.pdb", dir + "/alias.swp");
  WriteAll(dir + "/mine.swp", "");
  WriteAll(dir + "/held.swp", "");
  WriteAll(dir + "/junk1.pdb", "not a structure\n");
  WriteAll(dir + "/junk2.pdb", "HEADER    NOTHING\nEND\n");
  // Outputs that are links to the swap path "sw", which no file holds yet: one by its
  // absolute path, one by a chain of relative links, behind a loop of links.
  fs::create_symlink(dir + "/sw", dir + "/so/Qry-Sbj1.pdb");
  fs::create_symlink("r-korvu.txt", dir + "/r-korvu.txt");
  fs::create_symlink("r.lnk", dir + "/r-sse.txt");
  fs::create_symlink("sw", dir + "/r.lnk");
  // A search that runs for seconds after it opens its swap file.
  for (int i = 0; i < 400; ++i) fs::create_symlink("../long.pdb.gz", dir + "/long/c" + std::to_string(i) + ".pdb.gz");
  // Another run's swap file: held with its lock while the cases run.
  const int heldFd = ::open((dir + "/held.swp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(heldFd, 0);
  ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);

  const std::string swpOut = "Error: The output of -swp names an output of -";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole report of a refused run; else lines the report holds
    bool whole;
    int sig;  // sent once the run holds the swap file `watched`
    std::string watched;
  };
  const Case cases[] = {
      {"swap file is a PSSM file",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "p.txt", "-pssm_out", "p.txt"},
       1,
       "\n" + swpOut + "pssm_out - p.txt\n\n",
       true, 0, ""},
      {"swap file is a superposition file not written yet",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "so/Qry-Sbj001.pdb", "-Sout", "so"},
       1,
       "\n" + swpOut + "Sout - so/Qry-Sbj001.pdb\n\n",
       true, 0, ""},
      {"the same through a link to the folder",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "./toso//Qry-Sbj2.pdb", "-Sout", "so/"},
       1,
       "\n" + swpOut + "Sout - ./toso//Qry-Sbj2.pdb\n\n",
       true, 0, ""},
      {"swap file is the main result page",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "h/KorvuResults.html", "-html", "h", "-jsmol", "j"},
       1,
       "\n" + swpOut + "html - h/KorvuResults.html\n\n",
       true, 0, ""},
      {"swap file is the result folder, made by neither yet",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "newh", "-html", "newh", "-jsmol", "j"},
       1,
       "\n" + swpOut + "html - newh\n\n",
       true, 0, ""},
      {"a superposition file is a link to the swap path",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "sw", "-Sout", "so"},
       1,
       "\n" + swpOut + "Sout - sw\n\n",
       true, 0, ""},
      {"a PSSM file is a chain of links to the swap path, after a loop",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "sw", "-pssm_out", "r.txt"},
       1,
       "\n" + swpOut + "pssm_out - sw\n\n",
       true, 0, ""},
      // The run's output is caught in files of tmp named out and err (runProgram).
      {"swap file is the run's standard output",
       {"q.pdb", "a.cif", "b.pdb", "-swp", tmp.path() + "/out"},
       1,
       "\nError: The output of -swp names the standard output of the run - " + tmp.path() + "/out\n\n",
       true, 0, ""},
      {"swap file is the run's standard error",
       {"q.pdb", "a.cif", "b.pdb", "-swp", tmp.path() + "/err"},
       1,
       "\nError: The output of -swp names the standard error of the run - " + tmp.path() + "/err\n\n",
       true, 0, ""},
      {"swap file is a subject file by a hard link",
       {"q.pdb", "a.cif", "empty.pdb", "-swp", "alias.swp"},
       1,
       "\nError: The output of -swp names an input file of the run - alias.swp\n\n",
       true, 0, ""},
      {"swap file held by another run",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "held.swp"},
       1,
       "\nError: The swap file is in use by another run - held.swp\n\n",
       true, 0, ""},
      {"hang-up while the run's own swap file is open",
       {"long.pdb.gz", "long", "-t", "1", "-q", "-swp", "run.swp"},
       128 + SIGHUP,
       "",
       false,
       SIGHUP,
       dir + "/run.swp"},
      {"hang-up while the user's empty swap file is open",
       {"long.pdb.gz", "long", "-t", "1", "-q", "-swp", "mine.swp"},
       128 + SIGHUP,
       "",
       false,
       SIGHUP,
       dir + "/mine.swp"},
      {"a missing subject among readable ones",
       {"q.pdb", "a.cif", "nothere.pdb", "b.pdb"},
       0,
       "PDB file not found: nothere.pdb\n1 of 3 subject inputs skipped: 1 not found, 0 unreadable.\n",
       false, 0, ""},
      {"a missing second subject of a pair",
       {"q.pdb", "a.cif", "nothere.pdb"},
       0,
       "PDB file not found: nothere.pdb\n1 of 2 subject inputs skipped: 1 not found, 0 unreadable.\n",
       false, 0, ""},
      {"missing and unreadable subjects, named in path order on any thread count",
       {"q.pdb", "junk2.pdb", "a.cif", "nothere*.pdb", "junk1.pdb", "b.pdb", "-t", "4"},
       0,
       "PDB file not found: nothere*.pdb\nFailed to get PDB atoms: junk2.pdb\nFailed to get PDB atoms: junk1.pdb\n"
       "3 of 5 subject inputs skipped: 1 not found, 2 unreadable.\n",
       false, 0, ""},
      {"a folder of subfolders only: not searched, and said so",
       {"q.pdb", "a.cif", "nest"},
       0,
       "PDB file not found: nest (holds only subfolders, which are not searched)\n"
       "1 of 2 subject inputs skipped: 1 not found, 0 unreadable.\n",
       false, 0, ""},
      {"no subject readable: every one is still named",
       {"q.pdb", "junk1.pdb", "nothere.pdb", "junk2.pdb"},
       1,
       "PDB file not found: nothere.pdb\nFailed to get PDB atoms: junk1.pdb\nFailed to get PDB atoms: junk2.pdb\n"
       "Failed to find valid subject structures.\n",
       false, 0, ""},
  };
  const std::map<std::string, std::string> before = korvu_test::TreeSums(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = runProgram(dir, tmp.path(), c.args, c.sig, c.watched);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.sig != 0) {
      // Ended by the signal: nothing else to read.
    } else if (c.whole) {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    EXPECT_EQ(changes(before, korvu_test::TreeSums(dir)), "");
  }
  ::close(heldFd);
}

}  // namespace
