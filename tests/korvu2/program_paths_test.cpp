// The built search program given paths that a careless user may give, one table of the
// output guard: a swap path that is also a file the run reads or writes (also behind
// links that lead to no file yet, a bind mount of a folder, or from a working folder
// longer than the system's path limit) or the run's standard output or error; a PSSM
// file that is a file of -Sout or -html, the report's file, /dev/stdout, a database
// file reached through /proc/self/fd, or a file locked by a running search; a link made
// to the query or to another output while the run goes on; a swap path another run
// holds, a run ended by a hang-up while its swap file is open, a swap file new in a
// subject folder, FIFOs among the old outputs, and subject inputs that are missing or
// cannot be read. Each run is checked for its message, its exit status,
// and a folder left exactly as it was (every file's checksum before and after).
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/program_run.h"
#include "common/programs.h"
#include "common/temp_dir.h"
#include "zu/places.h"

namespace {

namespace fs = std::filesystem;
using korvu_test::ReadAll;
using korvu_test::TempDir;
using korvu_test::WriteAll;

const std::string& kKorvu2 = korvu_test::Korvu2Program();
const std::string& kQuarnel = korvu_test::QuarnelProgram();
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
bool lockedByARun(const std::string& path) { return zu::RunLockHeldAt(AT_FDCWD, path); }

struct Outcome {
  int status = -1;  // exit status, or 128 + the signal that ended the run
  std::string out, err;
};

// The parts of a relative path.
std::vector<std::string> parts(const std::string& path) {
  std::vector<std::string> v;
  for (std::size_t pos = 0; pos <= path.size();) {
    const std::size_t slash = std::min(path.find('/', pos), path.size());
    if (slash > pos) v.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return v;
}

// Starts the program in dir, or in cwd below dir (entered one part at a time, so it may
// be longer than the system's path limit), with its output in the files out and err.
// With removeCwd the folder cwd is removed once the program is in it.
pid_t startProgram(const std::string& dir, const std::string& cwd, const std::vector<std::string>& args,
                   const std::string& out, const std::string& err, bool removeCwd = false) {
  std::vector<const char*> argv{kKorvu2.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const std::vector<std::string> steps = parts(cwd);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGHUP, SIG_DFL);
    const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    // The run gets the standard streams only, whatever the test was given.
    if (::close_range(3, ~0u, 0) != 0)
      for (int fd = 3; fd < 65536; ++fd) ::close(fd);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    for (const std::string& step : steps)
      if (::chdir(step.c_str()) != 0) ::_exit(126);
    if (removeCwd && (steps.empty() || ::rmdir(("../" + steps.back()).c_str()) != 0)) ::_exit(126);
    ::execv(kKorvu2.c_str(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  return pid;
}

// Waits until a run holds the lock of the swap file at path; false after 15 s.
bool waitForLock(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (lockedByARun(path)) return true;
    ::usleep(5000);
  }
  return false;
}

int exitStatus(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Runs the program in dir (or cwd below it) with args; once the run holds the swap file
// `watched`, sends it the signal, or calls during. The output is caught outside dir.
Outcome runProgram(const std::string& dir, const std::string& captureDir, const std::vector<std::string>& args,
                   int sig = 0, const std::string& watched = "", const std::function<void()>& during = {},
                   const std::string& cwd = "", bool removeCwd = false) {
  const std::string o = captureDir + "/out", e = captureDir + "/err";
  const pid_t pid = startProgram(dir, cwd, args, o, e, removeCwd);
  Outcome r;
  if (pid < 0) return r;
  if (sig != 0 || during) {
    EXPECT_TRUE(waitForLock(watched)) << "the run never opened " << watched;
    if (during) during();
    else ::kill(pid, sig);
  }
  r.status = exitStatus(pid);
  r.out = ReadAll(o);
  r.err = ReadAll(e);
  return r;
}

// Removes name below the folder at, with everything in it, however deep: walked by
// descriptors, so no path longer than the system takes is ever formed.
void removeTreeAt(int at, const char* name) {
  struct stat st {};
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr) {
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(d))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
          names.push_back(entry->d_name);
      for (const std::string& n : names) removeTreeAt(::dirfd(d), n.c_str());
      ::closedir(d);
    } else if (fd >= 0) {
      ::close(fd);
    }
    ::unlinkat(at, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(at, name, 0);
  }
}

// A folder below base deeper than the system's path limit, with links in it, removed at
// the end. cwd: its path relative to base's parent folder.
struct DeepFolder {
  std::string base, cwd;
  DeepFolder(const std::string& at, const std::string& parentName, const std::map<std::string, std::string>& links)
      : base(at) {
    cwd = "../" + parentName;
    ::mkdir(at.c_str(), 0755);
    int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < 18; ++i) {
      std::string name(240, 'x');
      name.insert(0, std::to_string(i));
      cwd += "/" + name;
      ::mkdirat(fd, name.c_str(), 0755);
      const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = sub;
    }
    for (const auto& [name, to] : links) {
      if (fd >= 0) {
        EXPECT_EQ(::symlinkat(to.c_str(), fd, name.c_str()), 0) << name;
      }
    }
    if (fd >= 0) ::close(fd);
  }
  ~DeepFolder() { removeTreeAt(AT_FDCWD, base.c_str()); }
};

// A bind mount of one folder on another, where the system allows it (as root), undone
// at the end.
struct BindMount {
  std::string at;
  bool on = false;
  BindMount(const std::string& from, const std::string& to) : at(to) {
    on = ::geteuid() == 0 && ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (on) ::umount2(at.c_str(), MNT_DETACH);
  }
};

TEST(ProgramPaths, RefusedOrNamedAndTheFolderUnchanged) {
  if (!fs::exists(kKorvu2) || !fs::exists(kQuarnel)) GTEST_SKIP() << "programs not built: " << kKorvu2;
  TempDir tmp;
  const std::string dir = tmp / "w";
  fs::create_directories(dir + "/so");
  fs::create_directories(dir + "/h");
  fs::create_directories(dir + "/long");
  fs::create_directories(dir + "/mid");
  fs::create_directories(dir + "/nest/sub");
  fs::create_directories(dir + "/g");
  fs::create_directories(dir + "/db");
  fs::create_directories(dir + "/B");
  fs::create_directories(tmp / "live");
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
  // absolute path, one by a chain of relative links; and a loop of links.
  fs::create_symlink(dir + "/sw", dir + "/so/Qry-Sbj1.pdb");
  fs::create_symlink("r.lnk", dir + "/r-sse.txt");
  fs::create_symlink("sw", dir + "/r.lnk");
  fs::create_symlink("l-korvu.txt", dir + "/l-korvu.txt");
  fs::create_symlink("pp-sse.txt", dir + "/to-pssm.swp");
  fs::create_symlink("nothing/here", dir + "/nowhere.swp");
  // Two PSSM names that are one file.
  WriteAll(dir + "/x.txt", "an earlier PSSM");
  fs::create_hard_link(dir + "/x.txt", dir + "/x-aat.txt");
  // A search that runs for seconds after it opens its swap file, and one for about one.
  for (int i = 0; i < 400; ++i) fs::create_symlink("../long.pdb.gz", dir + "/long/c" + std::to_string(i) + ".pdb.gz");
  for (int i = 0; i < 100; ++i) fs::create_symlink("../long.pdb.gz", dir + "/mid/c" + std::to_string(i) + ".pdb.gz");
  // A database, whose files the run holds open while it writes its results.
  for (const char* f : {"d1asha_", "d1b0ba_", "d1ecaa_", "d1mbaa_", "d2gdma_"})
    fs::copy_file(kData + "/globins/" + f, dir + "/g/" + f);
  ASSERT_EQ(std::system(("cd '" + dir + "' && '" + kQuarnel + "' g -db db/gl -t 2 > /dev/null").c_str()), 0);
  // Another run's swap file: held with its lock while the cases run.
  const int heldFd = ::open((dir + "/held.swp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(heldFd, 0);
  ASSERT_EQ(zu::TakeRunLock(heldFd), zu::RunLock::Taken);
  // A second spelling of the folder so: B, a bind mount of it (where the system lets the
  // test make one).
  const BindMount bind(dir + "/so", dir + "/B");
  // A working folder beyond the path limit, with links to the folder and to so in it.
  const DeepFolder deep(tmp / "deep", "deep", {{"w", dir}, {"toso", dir + "/so"}});
  // A search of another run that holds its swap file in the folder live while it runs.
  const std::string live = tmp / "live";
  pid_t liveRun = -1;
  auto startLiveRun = [&] {
    liveRun = startProgram(live, "", {dir + "/long.pdb.gz", dir + "/long", "-t", "1", "-q", "-swp", "live.swp"},
                           live + "/out", live + "/err");
    EXPECT_TRUE(waitForLock(live + "/live.swp"));
  };
  auto endLiveRun = [&] {
    if (liveRun > 0) ::kill(liveRun, SIGHUP);
    EXPECT_EQ(exitStatus(liveRun), 128 + SIGHUP);
    EXPECT_FALSE(fs::exists(live + "/live.swp"));  // cleaned up by the run
  };

  int flockFd = -1;
  // A FIFO at a path below the folder (its folder made), and what removes it again.
  auto makeFifo = [&](const std::string& rel) {
    return std::function<void()>([&dir, rel] {
      fs::create_directories(fs::path(dir + "/" + rel).parent_path());
      EXPECT_EQ(::mkfifo((dir + "/" + rel).c_str(), 0644), 0) << rel;
    });
  };
  auto removeMade = [&](const std::string& rel) {
    return std::function<void()>([&dir, rel] { fs::remove_all(dir + "/" + rel); });
  };
  const std::string swpOut = "Error: The output of -swp names an output of -";
  const std::string pssmOut = "Error: The output of -pssm_out names ";
  const std::string pssmFiles[] = {"lp-korvu.txt", "lp-sse.txt", "lp.txt", "lp-aat.txt"};
  // A PSSM name in folders that are not there, whose plain name (4,094 bytes) the system
  // takes and whose derived names pass its limit of a whole path.
  std::string longPssm;
  while (longPssm.size() < 3800) longPssm += std::string(250, 'n') + "/";
  longPssm += std::string(4090 - longPssm.size(), 'p');
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole report of a refused run; else lines the report holds
    bool whole;
    int sig = 0;  // sent once the run holds the swap file `watched`
    std::string watched = "";
    std::string errHas = "";              // a text standard error holds; else, with whole, it is empty
    std::function<void()> during = {};    // called once the run holds `watched` (without a signal)
    std::vector<std::string> made = {};   // what the run may leave, removed before the folder is compared
    std::string cwd = "";                 // the run's working folder below the folder
    bool bound = false;                   // needs the bind mount B
    std::function<void()> setUp = {}, tearDown = {};
  };
  std::vector<Case> cases = {
      {"swap file is a PSSM file",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "p.txt", "-pssm_out", "p.txt"},
       1,
       "\n" + swpOut + "pssm_out - p.txt\n\n",
       true},
      {"swap file is a superposition file not written yet",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "so/Qry-Sbj001.pdb", "-Sout", "so"},
       1,
       "\n" + swpOut + "Sout - so/Qry-Sbj001.pdb\n\n",
       true},
      {"the same through a link to the folder",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "./toso//Qry-Sbj2.pdb", "-Sout", "so/"},
       1,
       "\n" + swpOut + "Sout - ./toso//Qry-Sbj2.pdb\n\n",
       true},
      {.name = "the same through a bind mount of the folder",
       .args = {"q.pdb", "a.cif", "b.pdb", "-swp", "B/Qry-Sbj01.pdb", "-Sout", "so"},
       .status = 1,
       .out = "\n" + swpOut + "Sout - B/Qry-Sbj01.pdb\n\n",
       .whole = true,
       .bound = true},
      {.name = "swap file is a PSSM file through a bind mount of its folder",
       .args = {"q.pdb", "a.cif", "b.pdb", "-swp", "B/p-sse.txt", "-pssm_out", "so/p.txt"},
       .status = 1,
       .out = "\n" + swpOut + "pssm_out - B/p-sse.txt\n\n",
       .whole = true,
       .bound = true},
      {.name = "swap file is a superposition file, from a working folder beyond the path limit",
       .args = {"w/q.pdb", "w/a.cif", "w/b.pdb", "-swp", "toso/Qry-Sbj01.pdb", "-Sout", "w/so"},
       .status = 1,
       .out = "\n" + swpOut + "Sout - toso/Qry-Sbj01.pdb\n\n",
       .whole = true,
       .cwd = deep.cwd},
      {"swap file is the main result page",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "h/KorvuResults.html", "-html", "h", "-jsmol", "j"},
       1,
       "\n" + swpOut + "html - h/KorvuResults.html\n\n",
       true},
      {"swap file is the result folder, made by neither yet",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "newh", "-html", "newh", "-jsmol", "j"},
       1,
       "\n" + swpOut + "html - newh\n\n",
       true},
      {"a superposition file is a link to the swap path",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "sw", "-Sout", "so"},
       1,
       "\n" + swpOut + "Sout - sw\n\n",
       true},
      {"a PSSM file is a chain of links to the swap path",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "sw", "-pssm_out", "r.txt"},
       1,
       "\n" + swpOut + "pssm_out - sw\n\n",
       true},
      {"a PSSM file is a loop of links",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "l.txt"},
       1,
       "\n" + pssmOut + "a path that cannot be resolved (too many levels of symbolic links) - l-korvu.txt\n\n",
       true},
      // The run's output is caught in files of tmp named out and err (runProgram).
      {"swap file is the run's standard output",
       {"q.pdb", "a.cif", "b.pdb", "-swp", tmp.path() + "/out"},
       1,
       "\nError: The output of -swp names the standard output of the run - " + tmp.path() + "/out\n\n",
       true},
      {"swap file is the run's standard error",
       {"q.pdb", "a.cif", "b.pdb", "-swp", tmp.path() + "/err"},
       1,
       "\nError: The output of -swp names the standard error of the run - " + tmp.path() + "/err\n\n",
       true},
      {"swap file is a subject file by a hard link",
       {"q.pdb", "a.cif", "empty.pdb", "-swp", "alias.swp"},
       1,
       "\nError: The output of -swp names an input file of the run - alias.swp\n\n",
       true},
      {"swap file held by another run",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "held.swp"},
       1,
       "\nError: The output of -swp names a file locked by a running search - held.swp\n\n",
       true},
      // The swap path's own faults name the option and what the file is, and a clash
      // with another output or an input is named before them.
      {"swap file is the query",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "q.pdb"},
       1,
       "\nError: The output of -swp names an input file of the run - q.pdb\n\n",
       true},
      {"swap file is a dangling link to a PSSM file",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "to-pssm.swp", "-pssm_out", "pp.txt"},
       1,
       "\nError: The output of -swp names an output of -pssm_out - to-pssm.swp\n\n",
       true},
      {"swap file with content",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "x.txt"},
       1,
       "\nError: The output of -swp names a file that is not empty - x.txt\n\n",
       true},
      {"swap file is a folder",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "so"},
       1,
       "\nError: The output of -swp names a folder - so\n\n",
       true},
      {"swap file in a folder that does not exist",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "nodir/x.swp"},
       1,
       "\nError: The output of -swp names a path where no file can be made (no such file or directory) - nodir/x.swp\n\n",
       true},
      {"an empty swap path",
       {"q.pdb", "a.cif", "b.pdb", "-swp", ""},
       1,
       "\nError: Invalid setting for option -swp.\n\n",
       true},
      {"swap file is a dangling link",
       {"q.pdb", "a.cif", "b.pdb", "-swp", "nowhere.swp"},
       1,
       "\nError: The output of -swp names a link that leads to no file - nowhere.swp\n\n",
       true},
      {"swap file new in a subject folder, where the run would read it as a subject",
       {"q.pdb", "g", "-swp", "g/x.swp"},
       1,
       "\nError: The output of -swp names an input file of the run - g/x.swp\n\n",
       true},
      // Old outputs that are no regular file: a FIFO would hold the run at its write.
      {.name = "a FIFO among the superposition files",
       .args = {"q.pdb", "a.cif", "b.pdb", "-Sout", "fo"},
       .status = 1,
       .out = "\nError: The output of -Sout names a file that is not a regular file - fo/Qry-Sbj1.pdb\n\n",
       .whole = true,
       .setUp = makeFifo("fo/Qry-Sbj1.pdb"),
       .tearDown = removeMade("fo")},
      {.name = "a FIFO among the pages of the -html folder",
       .args = {"q.pdb", "a.cif", "b.pdb", "-html", "fh", "-jsmol", "j"},
       .status = 1,
       .out = "\nError: The output of -html names a file that is not a regular file - fh/KorvuResults-sum.html\n\n",
       .whole = true,
       .setUp = makeFifo("fh/KorvuResults-sum.html"),
       .tearDown = removeMade("fh")},
      // The PSSM files are made after the search: a place where none can be made is
      // refused before it, with the system's reason, the first file in writing order named.
      {"PSSM files in a folder that does not exist",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "nodir/p.txt"},
       1,
       "\n" + pssmOut + "a path where no file can be made (no such file or directory) - nodir/p-korvu.txt\n\n",
       true},
      {"PSSM files named as a folder that does not exist",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "nodir/"},
       1,
       "\n" + pssmOut + "a path where no file can be made (no such file or directory) - nodir/-korvu\n\n",
       true},
      {"PSSM files named as a folder below a regular file",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "x.txt/"},
       1,
       "\n" + pssmOut + "a path that cannot be resolved (not a directory) - x.txt/-korvu\n\n",
       true},
      {"a PSSM path past the system's limit",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", longPssm + ".txt"},
       1,
       "\n" + pssmOut + "a path that cannot be resolved (file name too long) - " + longPssm + "-korvu.txt\n\n",
       true},
      {"a PSSM name past the system's limit of a name",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", std::string(250, 'p') + ".txt"},
       1,
       "\n" + pssmOut + "a path that cannot be resolved (file name too long) - " + std::string(250, 'p') +
           "-korvu.txt\n\n",
       true},
      // A FIFO may take a PSSM; one without a reader is named as lost at once.
      {.name = "a PSSM file that is a FIFO without a reader",
       .args = {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "pf.txt"},
       .status = 1,
       .out = "Running time",
       .whole = false,
       .errHas = "Warning: Failed to write the file (no such device or address) - pf.txt",
       .setUp = makeFifo("pf.txt"),
       .tearDown = removeMade("pf.txt")},
      // A lock that is no search's: the run writes its files beside it.
      {.name = "a PSSM file another program holds a flock on",
       .args = {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "fl.txt"},
       .status = 0,
       .out = "Running time",
       .whole = false,
       .made = {"fl-korvu.txt", "fl-sse.txt", "fl.txt", "fl-aat.txt"},
       .setUp =
           [&] {
             WriteAll(dir + "/fl-korvu.txt", "");
             flockFd = ::open((dir + "/fl-korvu.txt").c_str(), O_RDONLY | O_CLOEXEC);
             EXPECT_EQ(::flock(flockFd, LOCK_EX | LOCK_NB), 0);
           },
       .tearDown = [&] { ::close(flockFd); }},
      // PSSM files that are other outputs of the run.
      {"a PSSM name in the -Sout folder",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "so/Qry-Sbj01.pdb", "-Sout", "so"},
       1,
       "\n" + pssmOut + "an output of -Sout - so/Qry-Sbj01.pdb\n\n",
       true},
      {.name = "a PSSM name in the -Sout folder through its bind mount",
       .args = {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "B/Qry-Sbj2.pdb", "-Sout", "so"},
       .status = 1,
       .out = "\n" + pssmOut + "an output of -Sout - B/Qry-Sbj2.pdb\n\n",
       .whole = true,
       .bound = true},
      {"a PSSM name on the main -html page",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "h/KorvuResults.html", "-html", "h", "-jsmol", "j"},
       1,
       "\n" + pssmOut + "an output of -html - h/KorvuResults.html\n\n",
       true},
      {"a PSSM name on a detail page",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "h/KorvuResults-1.html", "-html", "h", "-jsmol", "j"},
       1,
       "\n" + pssmOut + "an output of -html - h/KorvuResults-1.html\n\n",
       true},
      {"a PSSM name on the query's superposition file, in a folder not made yet",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "h/sup/Qry.pdb", "-html", "h", "-jsmol", "j"},
       1,
       "\n" + pssmOut + "an output of -html - h/sup/Qry.pdb\n\n",
       true},
      {"two PSSM names are one file",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "x.txt"},
       1,
       "\n" + pssmOut + "another output of -pssm_out - x.txt\n\n",
       true},
      {"a PSSM file is the report's file",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", tmp.path() + "/out"},
       1,
       "\n" + pssmOut + "the standard output of the run - " + tmp.path() + "/out\n\n",
       true},
      {"a PSSM file is /dev/stdout into a file",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "/dev/stdout"},
       1,
       "\n" + pssmOut + "the standard output of the run - /dev/stdout\n\n",
       true},
      {"a PSSM file is /dev/stderr into a file",
       {"q.pdb", "a.cif", "b.pdb", "-pssm_out", "/dev/stderr"},
       1,
       "\n" + pssmOut + "the standard error of the run - /dev/stderr\n\n",
       true},
      {.name = "a PSSM file is locked by a running search",
       .args = {"q.pdb", "a.cif", "b.pdb", "-pssm_out", live + "/live.swp"},
       .status = 1,
       .out = "\n" + pssmOut + "a file locked by a running search - " + live + "/live.swp\n\n",
       .whole = true,
       .setUp = startLiveRun,
       .tearDown = endLiveRun},
      // Checked where they are written: links made while the run goes on.
      {.name = "a link to the query made while the run goes on",
       .args = {"long.pdb.gz", "mid", "-t", "1", "-q", "-swp", "run.swp", "-pssm_out", "lp.txt"},
       .status = 1,
       .out = "Running time",
       .whole = false,
       .watched = dir + "/run.swp",
       .errHas = "Warning: Failed to write the file, which is an input file of the run - lp-sse.txt",
       .during = [&] { fs::create_symlink("long.pdb.gz", dir + "/lp-sse.txt"); },
       .made = {pssmFiles, pssmFiles + 4}},
      {.name = "a superposition file made a link to the live swap file",
       .args = {"long.pdb.gz", "mid", "-t", "1", "-q", "-detail", "1", "-swp", "run.swp", "-Sout", "lso"},
       .status = 1,
       .out = "Running time",
       .whole = false,
       .watched = dir + "/run.swp",
       .errHas = "Warning: Failed to write the file, which is the swap file of the run - lso/Qry-Sbj1.pdb",
       .during =
           [&] {
             fs::create_directory(dir + "/lso");
             fs::create_symlink("../run.swp", dir + "/lso/Qry-Sbj1.pdb");
           },
       .made = {"lso"}},
      {.name = "a superposition file made a link to a PSSM file",
       .args = {"long.pdb.gz", "mid", "-t", "1", "-q", "-detail", "1", "-swp", "run.swp", "-Sout", "lso",
                "-pssm_out", "lp.txt"},
       .status = 1,
       .out = "Running time",
       .whole = false,
       .watched = dir + "/run.swp",
       .errHas = "Warning: Failed to write the file, which is another output of the run - lso/Qry-Sbj1.pdb",
       .during =
           [&] {
             fs::create_directory(dir + "/lso");
             fs::create_symlink("../lp.txt", dir + "/lso/Qry-Sbj1.pdb");
           },
       .made = {"lso", "lp-korvu.txt", "lp-sse.txt", "lp.txt", "lp-aat.txt"}},
      {.name = "hang-up while the run's own swap file is open",
       .args = {"long.pdb.gz", "long", "-t", "1", "-q", "-swp", "run.swp"},
       .status = 128 + SIGHUP,
       .out = "",
       .whole = false,
       .sig = SIGHUP,
       .watched = dir + "/run.swp"},
      {.name = "hang-up while the user's empty swap file is open",
       .args = {"long.pdb.gz", "long", "-t", "1", "-q", "-swp", "mine.swp"},
       .status = 128 + SIGHUP,
       .out = "",
       .whole = false,
       .sig = SIGHUP,
       .watched = dir + "/mine.swp"},
      {"a missing subject among readable ones",
       {"q.pdb", "a.cif", "nothere.pdb", "b.pdb"},
       0,
       "PDB file not found: nothere.pdb\n1 of 3 subject inputs skipped: 1 not found, 0 unreadable.\n",
       false},
      {"a missing second subject of a pair",
       {"q.pdb", "a.cif", "nothere.pdb"},
       0,
       "PDB file not found: nothere.pdb\n1 of 2 subject inputs skipped: 1 not found, 0 unreadable.\n",
       false},
      {"missing and unreadable subjects, named in path order on any thread count",
       {"q.pdb", "junk2.pdb", "a.cif", "nothere*.pdb", "junk1.pdb", "b.pdb", "-t", "4"},
       0,
       "PDB file not found: nothere*.pdb\nFailed to get PDB atoms: junk2.pdb\nFailed to get PDB atoms: junk1.pdb\n"
       "3 of 5 subject inputs skipped: 1 not found, 2 unreadable.\n",
       false},
      {"a folder of subfolders only: not searched, and said so",
       {"q.pdb", "a.cif", "nest"},
       0,
       "PDB file not found: nest (holds only subfolders, which are not searched)\n"
       "1 of 2 subject inputs skipped: 1 not found, 0 unreadable.\n",
       false},
      {"no subject readable: every one is still named",
       {"q.pdb", "junk1.pdb", "nothere.pdb", "junk2.pdb"},
       1,
       "PDB file not found: nothere.pdb\nFailed to get PDB atoms: junk1.pdb\nFailed to get PDB atoms: junk2.pdb\n"
       "Failed to find valid subject structures.\n",
       false},
  };
  // A PSSM file that is a descriptor of the run, which is opened only once the search
  // runs: the files of the database among them. Each is named (refused, or failing to be
  // made in /proc), the run fails, and the database stays as it was.
  constexpr int kFirstFd = 3, kLastFd = 16;
  for (int fd = kFirstFd; fd <= kLastFd; ++fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    cases.push_back({.name = "a PSSM file is " + path,
                     .args = {"g/d1mbaa_", "-db", "db/gl", "-ml", "F", "-pssm_out", path},
                     .status = 1,
                     .out = "Running time",
                     .whole = false,
                     .errHas = " - " + path + "\x1b[0m"});
  }
  int databaseFilesNamed = 0;
  const std::map<std::string, std::string> before = korvu_test::TreeSums(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bound && !bind.on) {
      std::cout << "[ SKIPPED  ] no bind mount here (the test is not root, or mounts are not allowed): " << c.name
                << "\n";
      continue;
    }
    if (c.setUp) c.setUp();
    const Outcome r = runProgram(dir, tmp.path(), c.args, c.sig, c.watched, c.during, c.cwd);
    if (c.tearDown) c.tearDown();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.sig != 0) {
      // Ended by the signal: nothing else to read.
    } else if (c.whole) {
      EXPECT_EQ(r.out, c.out);
      if (c.errHas.empty()) {
        EXPECT_EQ(r.err, "");
      }
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (!c.errHas.empty()) {
      EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    if (r.err.find("which is an input file of the run - /proc/self/fd/") != std::string::npos) ++databaseFilesNamed;
    for (const std::string& m : c.made) fs::remove_all(dir + "/" + m);
    EXPECT_EQ(changes(before, korvu_test::TreeSums(dir)), "");
  }
  // The six files of the database, held open by the engine while it writes the results,
  // are each refused by what they are.
  EXPECT_EQ(databaseFilesNamed, 6);
  ::close(heldFd);
}

}  // namespace

namespace {

// Subjects given as a folder or a pattern through a link and "..": L is a link to A/B,
// so L/.. is A, where the text would fold it to the working folder. The file read and
// named is A's, an output that is A's file is refused as an input, and a subject path
// longer than the system allows is named with the system's reason.
TEST(ProgramPaths, SubjectsThroughALinkAndDotDotAreTheFilesThere) {
  if (!fs::exists(kKorvu2)) GTEST_SKIP() << "program not built: " << kKorvu2;
  TempDir tmp;
  const std::string dir = tmp / "w";
  fs::create_directories(dir + "/A/B");
  fs::create_directories(dir + "/C/D");
  fs::create_directories(dir + "/q");
  fs::copy_file(kData + "/1LCD.pdb", dir + "/q/q.pdb");
  fs::copy_file(kData + "/1LCD.pdb", dir + "/A/prot.pdb");  // the query's own chain: a full match
  fs::copy_file(kData + "/1orc.pdb", dir + "/prot.pdb");    // what a fold of L/.. would read
  fs::create_directory_symlink("A/B", dir + "/L");
  fs::create_directory_symlink(".", dir + "/M");
  // K/.. is C, which holds an old superposition file that is an input of the run.
  fs::create_directory_symlink("C/D", dir + "/K");
  fs::copy_file(kData + "/1LCD.pdb", dir + "/C/Qry-Sbj1.pdb");
  fs::copy_file(kData + "/1orc.pdb", dir + "/C/other.pdb");
  // A subject and a query whose path is longer than the system allows.
  const DeepFolder deep(tmp / "deep", "deep", {{"s.pdb", kData + "/1orc.pdb"}});
  const std::string longPath = deep.cwd + "/s.pdb";
  ASSERT_GT(longPath.size(), std::size_t{PATH_MAX});

  const std::string pair = "\n## Sbjct: L/../prot.pdb\nProtein length   = 51     residues\n";
  const std::string full = "Seq identity     = 100.00 % (51/51)\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> has;  // texts the report holds (all of it, with whole)
    bool whole = false;
    std::vector<std::string> made = {};
  };
  const Case cases[] = {
      {"a folder", {"q/q.pdb", "L/.."}, 0, {pair, full}},
      {"a folder with a trailing separator", {"q/q.pdb", "L/../"}, 0, {pair, full}},
      {"a pattern", {"q/q.pdb", "L/../*.pdb"}, 0, {pair, full}},
      {"a folder through a link to the working folder", {"q/q.pdb", "M/L/.."}, 0,
       {"\n## Sbjct: M/L/../prot.pdb\n", full}},
      {"a folder by its absolute path", {"q/q.pdb", dir + "/L/.."}, 0, {"\n## Sbjct: " + dir + "/L/../prot.pdb\n", full}},
      {"a PSSM file that is a subject file",
       {"q/q.pdb", "L/..", "-pssm_out", "A/prot.pdb"},
       1,
       {"\nError: The output of -pssm_out names an input file of the run - A/prot.pdb\n\n"},
       true},
      {"a PSSM file that is a subject file, spelled through the link",
       {"q/q.pdb", "L/../*.pdb", "-pssm_out", "L/../prot.pdb"},
       1,
       {"\nError: The output of -pssm_out names an input file of the run - L/../prot.pdb\n\n"},
       true},
      {"an old superposition file that is a subject file",
       {"q/q.pdb", "K/..", "-Sout", "C"},
       1,
       {"\nError: The output of -Sout names an input file of the run - C/Qry-Sbj1.pdb\n\n"},
       true},
      {"an old superposition file that is a subject file, the folder spelled through the link",
       {"q/q.pdb", "C", "-Sout", "K/.."},
       1,
       {"\nError: The output of -Sout names an input file of the run - K/../Qry-Sbj1.pdb\n\n"},
       true},
      {"a new PSSM file that is a new superposition file, spelled through the link",
       {"q/q.pdb", "L/../prot.pdb", "-pssm_out", "L/../Qry-Sbj1.pdb", "-Sout", "A"},
       1,
       {"\nError: The output of -pssm_out names an output of -Sout - L/../Qry-Sbj1.pdb\n\n"},
       true},
      {"a new swap file in the subject folder",
       {"q/q.pdb", "L/..", "-swp", "A/x.swp"},
       1,
       {"\nError: The output of -swp names an input file of the run - A/x.swp\n\n"},
       true},
      {"a subject path longer than the system allows",
       {"q/q.pdb", longPath},
       1,
       {"\nPDB file not found (file name too long): " + longPath + "\n\n"},
       true},
      {"the same beside a subject that is read",
       {"q/q.pdb", longPath, "L/../prot.pdb"},
       0,
       {"PDB file not found (file name too long): " + longPath + "\n" +
            "1 of 2 subject inputs skipped: 1 not found, 0 unreadable.\n",
        pair}},
      {"the same beside a missing one, each named",
       {"q/q.pdb", longPath, "nothere.pdb"},
       1,
       {"\nPDB file not found: " + longPath + " (file name too long), nothere.pdb\n\n"},
       true},
      {"a query path longer than the system allows",
       {longPath, "L/.."},
       1,
       {"\nFile not found (file name too long): " + longPath + "\n\n"},
       true},
  };
  const std::map<std::string, std::string> before = korvu_test::TreeSums(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = runProgram(dir, tmp.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // The report after the banner, without the running time.
    std::string out = r.out;
    if (const std::size_t b = out.find("\xe2\x95\x9d\n"); b != std::string::npos) out = out.substr(b + 4);
    if (const std::size_t t = out.find("\x1b[1;33mRunning time"); t != std::string::npos) out.resize(t);
    for (const std::string& h : c.has) {
      if (c.whole) {
        EXPECT_EQ(out, h);
      } else {
        EXPECT_NE(out.find(h), std::string::npos) << out;
      }
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(changes(before, korvu_test::TreeSums(dir)), "");
  }
}

}  // namespace

namespace {

// Chains of links on the way to a folder, as long as the system follows on one path
// (40) and one longer: -jsmol takes the folder they lead to, -Sout makes its folder in
// it; past the limit both are refused before the search, as the system refuses the path.
TEST(ProgramPaths, LinkChainsUpToTheSystemsLimit) {
  if (!fs::exists(kKorvu2)) GTEST_SKIP() << "program not built: " << kKorvu2;
  TempDir tmp;
  const std::string dir = tmp / "w";
  fs::create_directories(dir + "/e/js");
  fs::copy_file(kData + "/1A8O.pdb", dir + "/q.pdb");
  fs::copy_file(kData + "/1A8O.cif", dir + "/a.cif");
  // lk: a chain of k + 1 links to e/js.
  fs::create_symlink("js", dir + "/e/l0");
  for (int k = 1; k <= 40; ++k) {
    const std::string to = std::to_string(k - 1), name = std::to_string(k);
    fs::create_symlink("l" + to, dir + "/e/l" + name);
  }
  const std::string js = "file://" + fs::canonical(dir).string() + "/e/js/JSmol.min.js";
  const std::string tooMany = " (too many levels of symbolic links) - ";
  for (const int links : {16, 39, 40, 41}) {
    const std::string chain = "e/l" + std::to_string(links - 1);
    const bool within = links <= 40;
    {
      SCOPED_TRACE("-jsmol through " + std::to_string(links) + " links");
      const Outcome r = runProgram(dir, tmp.path(), {"q.pdb", "a.cif", "-html", "h", "-jsmol", chain});
      EXPECT_EQ(r.status, within ? 0 : 1) << r.out << r.err;
      if (within) {
        EXPECT_NE(ReadAll(dir + "/h/KorvuResults-sup.html").find(js), std::string::npos);
      } else {
        EXPECT_EQ(r.out, "\nError: The path of -jsmol cannot be resolved" + tooMany + chain + "\n\n");
      }
      fs::remove_all(dir + "/h");
    }
    {
      SCOPED_TRACE("-Sout through " + std::to_string(links) + " links");
      const Outcome r = runProgram(dir, tmp.path(), {"q.pdb", "a.cif", "-Sout", chain + "/so"});
      EXPECT_EQ(r.status, within ? 0 : 1) << r.out << r.err;
      if (within) {
        EXPECT_TRUE(fs::exists(dir + "/e/js/so/Qry-Sbj1.pdb"));
      } else {
        EXPECT_EQ(r.out, "\nError: The output of -Sout names a path that cannot be resolved" + tooMany + chain +
                             "/so\n\n");
      }
      fs::remove_all(dir + "/e/js/so");
    }
    EXPECT_EQ(korvu_test::Tree(dir + "/e/js"), std::set<std::string>{});
  }
}

// From a working folder that was removed, no file or folder can be made by a relative
// name: the swap file, the two folder outputs and the PSSM files are refused before the
// search, as a path whose parent is missing is. A folder made through ".." (the removed
// folder's parent is still there) is fine.
TEST(ProgramPaths, FolderOutputsFromARemovedWorkingFolder) {
  if (!fs::exists(kKorvu2)) GTEST_SKIP() << "program not built: " << kKorvu2;
  TempDir tmp;
  const std::string dir = tmp / "w";
  fs::create_directories(dir);
  fs::copy_file(kData + "/1A8O.pdb", dir + "/q.pdb");
  fs::copy_file(kData + "/1A8O.cif", dir + "/a.cif");
  struct Case {
    std::vector<std::string> outputs;
    int status;
    std::string out;  // the whole report of a refused run
  };
  const std::string gone = " (no such file or directory) - ";
  const Case cases[] = {
      {{"-swp", "sw"}, 1, "\nError: The output of -swp names a path where no file can be made" + gone + "sw\n\n"},
      {{"-Sout", "so"}, 1, "\nError: The output of -Sout names a path where no folder can be made" + gone + "so\n\n"},
      {{"-html", "h", "-jsmol", "https://example.org/jsmol"}, 1,
       "\nError: The output of -html names a path where no folder can be made" + gone + "h\n\n"},
      {{"-pssm_out", "p.txt"}, 1,
       "\nError: The output of -pssm_out names a path where no file can be made" + gone + "p-korvu.txt\n\n"},
      {{"-Sout", "../so"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs[0] + " " + c.outputs[1]);
    fs::create_directory(dir + "/gone");
    std::vector<std::string> args = {"../q.pdb", "../a.cif"};
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    const Outcome r = runProgram(dir, tmp.path(), args, 0, "", {}, "gone", true);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir + "/gone"));
    if (c.status != 0) {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(korvu_test::Tree(dir), (std::set<std::string>{"q.pdb", "a.cif"}));
    } else {
      EXPECT_TRUE(fs::exists(dir + "/so/Qry-Sbj1.pdb")) << r.out << r.err;
    }
  }
}

}  // namespace

namespace {

// Every refusal names its path as the report shows outside bytes (a line feed is
// "\x0A", so a name cannot break a message into lines or forge one), and every place the
// system refuses carries the system's reason: a missing folder, a whole path past the
// system's limit (4,519 bytes), a regular file named as a folder. The checks of the
// front end, the JSmol location, and the engine's messages about the query and the
// subjects alike. Each row holds the report in full (after the banner), and nothing is
// written.
TEST(ProgramPaths, RefusalsShowThePathEscapedWithTheSystemsReason) {
  if (!fs::exists(kKorvu2)) GTEST_SKIP() << "program not built: " << kKorvu2;
  TempDir tmp;
  const std::string dir = tmp / "w";
  fs::create_directories(dir);
  fs::copy_file(kData + "/1A8O.pdb", dir + "/q.pdb");
  fs::copy_file(kData + "/1A8O.cif", dir + "/a.cif");
  WriteAll(dir + "/a\nb", "x");
  WriteAll(dir + "/j\nk.pdb", "not a structure\n");
  std::string longPath;  // 18 names of 250 bytes, none there, then one more
  for (int i = 0; i < 18; ++i) longPath += std::string(250, 'a') + "/";
  longPath += "x";
  ASSERT_EQ(longPath.size(), 4519u);
  const std::string out = "Error: The output of -";
  const std::string tooLong = " (file name too long) - ";
  const std::string noSuch = " (no such file or directory) - ";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string report;  // after the banner, without the running time
  };
  const Case cases[] = {
      {"a result folder that is a file", {"q.pdb", "a.cif", "-Sout", "a\nb"},
       out + "Sout names a file that is not a folder - a\\x0Ab"},
      {"the same for -html", {"q.pdb", "a.cif", "-html", "a\nb", "-jsmol", "j"},
       out + "html names a file that is not a folder - a\\x0Ab"},
      {"a swap file with content", {"q.pdb", "a.cif", "-swp", "a\nb"}, out + "swp names a file that is not empty - a\\x0Ab"},
      {"a result folder in a folder that is not there", {"q.pdb", "a.cif", "-Sout", "nodir/so"},
       out + "Sout names a path where no folder can be made" + noSuch + "nodir/so"},
      {"PSSM files in a folder that is not there", {"q.pdb", "a.cif", "-pssm_out", "n\no/p"},
       out + "pssm_out names a path where no file can be made" + noSuch + "n\\x0Ao/p-korvu"},
      {"a swap file in a folder that is not there", {"q.pdb", "a.cif", "-swp", "nodir/x.swp"},
       out + "swp names a path where no file can be made" + noSuch + "nodir/x.swp"},
      {"a result folder past the path limit", {"q.pdb", "a.cif", "-Sout", longPath},
       out + "Sout names a path that cannot be resolved" + tooLong + longPath},
      {"the same for -html", {"q.pdb", "a.cif", "-html", longPath, "-jsmol", "j"},
       out + "html names a path that cannot be resolved" + tooLong + longPath},
      {"a swap file past the path limit", {"q.pdb", "a.cif", "-swp", longPath},
       out + "swp names a path that cannot be resolved" + tooLong + longPath},
      {"a result folder named as a folder below a file", {"q.pdb", "a.cif", "-Sout", "a\nb/"},
       out + "Sout names a path that cannot be resolved (not a directory) - a\\x0Ab/"},
      {"a JSmol location past the path limit", {"q.pdb", "a.cif", "-html", "h", "-jsmol", longPath},
       "Error: The path of -jsmol cannot be resolved" + tooLong + longPath},
      {"a JSmol location below a file", {"q.pdb", "a.cif", "-html", "h", "-jsmol", "a\nb/js"},
       "Error: The path of -jsmol cannot be resolved (not a directory) - a\\x0Ab/js"},
      {"a query that is not there", {"q\nx.pdb", "a.cif"}, "File not found: q\\x0Ax.pdb"},
      {"a query that is no structure", {"j\nk.pdb", "a.cif"}, "Failed to get PDB atoms: j\\x0Ak.pdb"},
      {"a subject that is not there", {"q.pdb", "s\nx.pdb"}, "PDB file not found: s\\x0Ax.pdb"},
      {"two subjects that are not there", {"q.pdb", "s\nx.pdb", "t\ny.pdb"},
       "PDB file not found: s\\x0Ax.pdb, t\\x0Ay.pdb"},
      {"a subject that is no structure", {"q.pdb", "j\nk.pdb"}, "Failed to get PDB atoms: j\\x0Ak.pdb"},
      {"a database with subjects", {"q\nx.pdb", "a.cif", "-db", "db/x"},
       "Error:\nUser specified query      = q\\x0Ax.pdb\nUser specified subject(s) = a.cif\n\n"
       "The option -db is not applicable as the subject structure(s) is specified (listed above)."},
  };
  const std::map<std::string, std::string> before = korvu_test::TreeSums(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = runProgram(dir, tmp.path(), c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string report = r.out;
    if (const std::size_t b = report.find("\xe2\x95\x9d\n"); b != std::string::npos) report = report.substr(b + 4);
    if (const std::size_t t = report.find("\x1b[1;33mRunning time"); t != std::string::npos) report.resize(t);
    EXPECT_EQ(report, "\n" + c.report + "\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(changes(before, korvu_test::TreeSums(dir)), "");
  }
}

}  // namespace
