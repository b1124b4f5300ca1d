// The built program on inputs it cannot read: each is named with the system's reason,
// the build goes on with the others, and a file that holds no structure keeps the
// plain words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/programs.h"
#include "test_util.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using testing::Exists;
using testing::TempDir;
using testing::WriteAll;

const std::string& kBin = korvu_test::QuarnelProgram();

std::string data(const std::string& name) { return std::string(KORVU_TEST_DATA) + "/" + name; }

TEST(ReadReasons, InputsThatCannotBeReadSayWhy) {
  if (!Exists(kBin)) GTEST_SKIP() << "program not built: " << kBin;
  // Mode 000 binds only a user other than root.
  const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (!asUser.empty() && std::system((asUser + "true").c_str()) != 0) GTEST_SKIP() << "cannot run as another user";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  fs::create_directory(tmp / "db");
  fs::permissions(tmp / "db", fs::perms::all);
  fs::copy_file(data("1A8O.pdb"), tmp / "a.pdb");
  fs::copy_file(data("1LCD.pdb"), tmp / "q0.pdb");
  fs::permissions(tmp / "q0.pdb", fs::perms::none);
  fs::create_symlink("nowhere.pdb", tmp / "dq");
  ASSERT_EQ(::mkfifo((tmp / "ff").c_str(), 0644), 0);  // read, it would wait for a writer
  WriteAll(tmp / "notes.txt", "not a structure\n");
  fs::create_directories(tmp / "in/sub");
  fs::copy_file(data("1A8O.pdb"), tmp / "in/a.pdb");

  struct Case {
    std::string what, args;
    int status;
    std::string tail;  // the end of the output
  };
  const std::string built = "\nUnreadable = 1 file(s)\n\n";
  const Case cases[] = {
      {"a file of mode 000", "q0.pdb a.pdb", 0, "\nFailed to get PDB atoms (permission denied): q0.pdb" + built},
      {"a dangling link", "dq a.pdb", 0, "\nFailed to get PDB atoms (no such file or directory): dq" + built},
      {"a device", "/dev/null a.pdb", 0, "\nFailed to get PDB atoms (not a regular file): /dev/null" + built},
      {"a FIFO", "ff a.pdb", 0, "\nFailed to get PDB atoms (not a regular file): ff" + built},
      {"a folder's subfolder", "in", 0, "\nFailed to get PDB atoms (is a directory): in/sub" + built},
      {"nothing else to build", "q0.pdb", 1,
       "\nFailed to get PDB atoms (permission denied): q0.pdb\nFailed to save some subject structures.\n\n"},
      // Read, but no structure in it: the old words.
      {"a file without a structure", "notes.txt a.pdb", 0, "\nFailed to get PDB atoms: notes.txt" + built},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp / "db");
    fs::create_directory(tmp / "db");
    fs::permissions(tmp / "db", fs::perms::all);
    const auto r =
        testing::Run("cd '" + tmp.path() + "' && " + asUser + "'" + kBin + "' " + c.args + " -db db/x", tmp.path());
    EXPECT_EQ(r.status, c.status);
    ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
    EXPECT_EQ(Exists(tmp / "db/x.dat"), c.status == 0);
  }
  fs::permissions(tmp / "q0.pdb", fs::perms(0644));
}

}  // namespace
}  // namespace quarnel
