#include "korvu2/output_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "korvu2/html.h"
#include "korvu2/inputs.h"
#include "korvu2/pssm_names.h"
#include "tdb/layout.h"  // the files of the database searched
#include "zu/fd.h"
#include "zu/console.h"
#include "zu/paths.h"
#include "zu/reason.h"
#include "zu/text.h"  // ConsoleText
#include "zu/init.h"

namespace korvu2 {
namespace {

// prefix, then one or more digits, then suffix.
bool numberedName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The system's reason err as a refusal appends it; nothing where the system gave none.
std::string reasonIn(int err) { return err == 0 ? std::string() : zu::InParens(err); }

// The path of the file a standard stream is open on, as the system shows it, or the
// stream's own name in /dev when it shows none.
std::string streamPath(int fd) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return fd == 1 ? "/dev/stdout" : "/dev/stderr";
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// What the swap path is when the run could not take it, as the end of "names ..."; ""
// when it took it. lockErr: why the system refused the lock; openErr: why it refused
// to open or make the file.
std::string swapPathProblem(const std::string& path, algos::SwapPathState state, int lockErr, int openErr) {
  switch (state) {
    case algos::SwapPathState::Usable:
      return "";
    case algos::SwapPathState::NotEmpty:
      return "a file that is not empty";
    case algos::SwapPathState::InUse:
      return OutputRefusalNoun(OutputRefusal::Locked);
    case algos::SwapPathState::LockFailed:
      return "a file that cannot be locked" + zu::InParens(lockErr);
    case algos::SwapPathState::NotRegular:
    case algos::SwapPathState::Unusable:
      break;
  }
  if (zu::Is_Dir(path)) return "a folder";
  if (zu::Is_File(path)) return "a file that cannot be written" + reasonIn(openErr);
  if (zu::IdOfPath(path)) return "a file that is not a regular file";
  if (zu::Exists(path)) return "a link that leads to no file";
  return "a path where no file can be made" + reasonIn(openErr);
}

// What an output folder is when the run could not use it or make it, as the end of
// "names ..."; "" when it can. MkDir makes one level: a missing folder needs its parent.
// inMade: the folder is made inside another output folder that does not exist yet.
std::string folderProblem(const std::string& path, const zu::OutputPlace& place, bool inMade) {
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  if (place.exists) {
    if (place.type != S_IFDIR) return "a file that is not a folder";
    // Its files are made in it (a read-only mount, a folder without write permission
    // would lose every one of them after the search).
    if (::faccessat(AT_FDCWD, bare.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      const int err = errno;
      return "a folder that cannot be written" + reasonIn(err);
    }
    return "";
  }
  if (inMade) return "";
  if (zu::Exists(bare)) return "a link that leads to no file";
  // The folder it would be made in: the path without its last name, which is missing
  // itself when the rest below the nearest existing folder holds more than one name.
  if (place.rest.find('/') != std::string::npos) return "a path where no folder can be made" + reasonIn(ENOENT);
  const std::string parent = zu::FolderPart(bare);
  // A folder that was removed (the working folder, say) takes no new name: refused now,
  // as a swap file there is, rather than failing to be made after the search.
  struct stat ps {};
  if (::stat(parent.c_str(), &ps) == 0 && ps.st_nlink == 0)
    return "a path where no folder can be made" + reasonIn(ENOENT);
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int err = errno;
    return "a path where no folder can be made" + reasonIn(err);
  }
  return "";
}

// What the path of a file that is made after the search is when no file can be made
// there, as the end of "names ..."; "" when one can. place: where it lands, a file that
// does not exist yet, directly in a folder the run does not make.
std::string newFileProblem(const std::string& path, const zu::OutputPlace& place) {
  const std::string none = "a path where no file can be made";
  if (place.folderOnly) return none + reasonIn(EISDIR);  // "p/": the system opens no file there
  if (place.rest.find('/') != std::string::npos) return none + reasonIn(ENOENT);
  // The folder by the path's own text, as the write will take it ("a/m/../p" needs m).
  const std::string parent = zu::FolderPart(path);
  struct stat ps {};
  if (::stat(parent.c_str(), &ps) != 0) {
    const int err = errno;
    return none + reasonIn(err);
  }
  // A link that leads elsewhere makes the file in another folder, which the write names.
  if (zu::IdOf(ps) != place.id) return "";
  // A folder that was removed (the working folder, say) takes no new name.
  if (ps.st_nlink == 0) return none + reasonIn(ENOENT);
  return "";
}

}  // namespace

StreamClash CheckStreams(const Options& o, std::string& msg) {
  struct stat st[2] {};
  bool candidate[2] = {false, false};
  for (int k = 0; k < 2; ++k)
    candidate[k] = ::fstat(k + 1, &st[k]) == 0 && zu::ReplaceableType(st[k].st_mode & S_IFMT);
  if (!candidate[0] && !candidate[1]) return StreamClash::None;
  const std::vector<InputFile> inputs = InputFiles(o);
  // What each stream is, if it is a file the run must not write, with its path.
  std::string what[2], path[2];
  for (int k = 0; k < 2; ++k) {
    if (!candidate[k]) continue;
    const zu::FileId id = zu::IdOf(st[k]);
    const auto it = std::lower_bound(inputs.begin(), inputs.end(), id,
                                     [](const InputFile& f, const zu::FileId& v) { return f.id < v; });
    if (it != inputs.end() && it->id == id) {
      what[k] = OutputRefusalText(OutputRefusal::Input);
      path[k] = it->path;
    } else if (S_ISREG(st[k].st_mode) && zu::RunLockHeld(k + 1)) {
      // Another search's swap file: its records would be mixed with the report, and
      // the file emptied or removed at that search's end. Tested, never taken.
      what[k] = OutputRefusalNoun(OutputRefusal::Locked);
      path[k] = streamPath(k + 1);
    }
  }
  if (what[0].empty() && what[1].empty()) return StreamClash::None;
  const int k = what[0].empty() ? 1 : 0;
  msg = "Error: The " + std::string(k == 0 ? "standard output" : "standard error") + " of the run is " + what[k] +
        " - " + zu::ConsoleText(path[k]);
  if (!what[0].empty() && !what[1].empty()) return StreamClash::Both;
  return k == 0 ? StreamClash::Out : StreamClash::Err;
}

namespace {

// The output paths of one run, gathered and compared before the search. Every place an
// option writes to or may write to is an Output: its files and its folders; a folder
// whose numbered files it writes (prefix, digits, suffix) is also Numbered. A file
// already in an output folder is reached from that folder (at), by its name. Each
// step is false with the refusal in msg.
class OutputPathCheck {
 public:
  OutputPathCheck(const Options& o, std::string& msg) : o_(o), msg_(msg) {
    judge_.AddInputs(InputFileIds(o));
    if (!o.targetDb.empty()) findDatabase();
  }

  // The PSSM files, the -Sout folder and the -html folder with what is in them; then
  // whether the PSSM files can be made where they are missing.
  bool Gather(bool pssm, bool sout, bool html) {
    if (pssm && !addPssmFiles()) return false;
    if (sout && (!addFolder("Sout", o_.Sout, "Qry-Sbj", ".pdb", false) || !scanOld(folders_.back()))) return false;
    if (html && !addHtmlFolder()) return false;
    return !pssm || pssmPlaces();
  }

  // No output file is the run's standard output or error, nor locked by a running search.
  bool StreamsAndLocks() {
    for (const Output& out : outputs_) {
      if (out.folder) continue;
      if (const OutputRefusal why = streamOf(out.place); why != OutputRefusal::None)
        return refuse(out.option, out.path, OutputRefusalText(why));
      if (out.place.exists && out.place.type == S_IFREG && zu::RunLockHeldAt(out.at, out.name))
        return refuse(out.option, out.path, OutputRefusalNoun(OutputRefusal::Locked));
    }
    return true;
  }

  // No two outputs of the run are one file (two folders may be one folder), and none is
  // a numbered file that another output writes into its folder.
  bool Clashes() {
    std::map<std::tuple<bool, zu::FileId, std::string>, std::size_t> first;  // the first output at each place
    for (std::size_t j = 0; j < outputs_.size(); ++j) {
      const Output& b = outputs_[j];
      if (b.place.exists && StreamType(b.place.type)) continue;
      const auto [at, added] = first.try_emplace({b.place.exists, b.place.id, b.place.rest}, j);
      if (added) continue;
      const Output& a = outputs_[at->second];
      if (!(a.folder && b.folder)) return refuse(a.option, a.path, other(a.option, b.option));
    }
    for (const Output& out : outputs_) {
      if (const Numbered* n = numberedFileOf(out.place))
        return refuse(out.option, out.path, other(out.option, n->option));
    }
    return true;
  }

  // The swap file: neither read nor written by anything else of the run, then taken.
  bool Swap(algos::SwapReservation& swapFile) {
    if (!add("swp", o_.swp, false)) return false;
    const Output swp = outputs_.back();
    outputs_.pop_back();
    // Nor is it a file the run's messages go to: the end of the run would empty it.
    if (const OutputRefusal why = streamOf(swp.place); why != OutputRefusal::None)
      return refuse("swp", o_.swp, OutputRefusalText(why));
    for (const Output& out : outputs_)
      if (out.place == swp.place) return refuse("swp", o_.swp, "an output of -" + std::string(out.option));
    if (const Numbered* n = numberedFileOf(swp.place))
      return refuse("swp", o_.swp, "an output of -" + std::string(n->option));
    // Last, the swap file itself, taken now for the run: the search uses this very file.
    const algos::SwapPathState taken = swapFile.Take(o_.swp);
    if (const std::string what = swapPathProblem(o_.swp, taken, swapFile.LockError(), swapFile.OpenError());
        !what.empty())
      return refuse("swp", o_.swp, what);
    // A new swap file in a subject folder, or matched by a subject pattern, would be read
    // as a subject file.
    if (!o_.sbjPatterns.empty()) {
      const std::optional<zu::FileId> id = zu::IdOfFd(swapFile.Fd());
      OutputGuard now;
      now.AddInputs(InputFileIds(o_));
      if (id && now.IsInput(*id)) {
        swapFile.Release();
        return refuse("swp", o_.swp, OutputRefusalText(OutputRefusal::Input));
      }
    }
    return true;
  }

 private:
  struct Output {
    std::string_view option;
    std::string path;
    zu::OutputPlace place;
    bool folder;
    int at = AT_FDCWD;
    std::string name;  // the path from at
  };
  struct Numbered {
    std::string_view option;
    zu::OutputPlace folder;
    std::string_view prefix, suffix;
  };
  // An output folder, held open so that the numbered files already in it are judged
  // from there (scanOld), whatever its depth.
  struct Folder {
    std::string_view option;
    std::string path;
    zu::Fd fd;
    std::string_view prefix, suffix;
  };

  // The database searched, to tell its files by the rule a search finds its parts by: its
  // folder, the names listed there, and the places of those that are its files now (a
  // part's file that no search opens, such as a folder, is no input but still its file).
  struct DatabaseFile {
    zu::OutputPlace place;
    bool partOwnName;  // a part's time-stamp or version file name (tdb::IsPartOwnFileName)
  };
  struct Database {
    zu::OutputPlace folder;
    std::vector<std::string> names;
    std::vector<DatabaseFile> files;
  };

  void findDatabase() {
    zu::Fd fd;
    const std::optional<zu::OutputPlace> folder = zu::ResolveOutputPlace(zu::FolderPart(o_.targetDb), &fd);
    if (!folder || !folder->exists || folder->type != S_IFDIR) return;
    Database d{*folder, tdb::FolderNamesOf(o_.targetDb), {}};
    for (const std::string& n : tdb::SearchedFileNames(o_.targetDb, d.names))
      if (const std::optional<zu::OutputPlace> p = zu::ResolveOutputPlaceAt(fd.get(), n))
        d.files.push_back({*p, tdb::IsPartOwnFileName(o_.targetDb, n)});
    db_ = std::move(d);
  }

  // A write at place would make or change a file of the database searched. A part's
  // time-stamp or version name counts only for an output that is a regular file there
  // (regularFile, and the place no folder): a folder of that name marks no part its own.
  // The numbered files of -Sout and -html end in .pdb and .html, which no database file
  // does.
  bool databaseFile(const zu::OutputPlace& place, bool regularFile) const {
    if (!db_) return false;
    const bool marks = regularFile && !place.folderOnly && !(place.exists && place.type == S_IFDIR);
    for (const DatabaseFile& f : db_->files)
      if (f.place == place && (marks || !f.partOwnName)) return true;
    const std::optional<std::string> name = zu::NewNameIn(place, db_->folder);
    if (!name || (!marks && tdb::IsPartOwnFileName(o_.targetDb, *name))) return false;
    return tdb::IsSearchedFileName(o_.targetDb, db_->names, *name);
  }

  bool refuse(std::string_view option, const std::string& path, std::string_view what) {
    msg_ = "Error: The output of -" + std::string(option) + " names " + std::string(what) + " - " +
           zu::ConsoleText(path);
    return false;
  }

  static std::string other(std::string_view option, std::string_view of) {
    return std::string(option == of ? "another" : "an") + " output of -" + std::string(of);
  }

  // One output: refused when it cannot be resolved or when it is a file the run reads;
  // with regular, also when it is an old file that is not a regular file.
  // err: why place could not be resolved.
  bool addPlace(std::string_view option, const std::string& path, bool folder,
                const std::optional<zu::OutputPlace>& place, int err, int at, const std::string& name,
                bool regular = false) {
    if (!place) return refuse(option, path, "a path that cannot be resolved" + reasonIn(err));
    if (place->exists && judge_.IsInput(place->id))
      return refuse(option, path, OutputRefusalText(OutputRefusal::Input));
    if (databaseFile(*place, !folder)) return refuse(option, path, "a file of the database searched");
    if (regular && place->exists && place->type != S_IFREG)
      return refuse(option, path, "a file that is not a regular file");
    outputs_.push_back({option, path, *place, folder, at, name});
    return true;
  }

  bool add(std::string_view option, const std::string& path, bool folder, bool regular = false) {
    int err = 0;
    const std::optional<zu::OutputPlace> place = zu::ResolveOutputPlace(path, nullptr, &err);
    return addPlace(option, path, folder, place, err, AT_FDCWD, path, regular);
  }

  // inMade: the folder is made inside another output folder that does not exist yet.
  bool addFolder(std::string_view option, const std::string& path, std::string_view prefix, std::string_view suffix,
                 bool inMade) {
    zu::Fd fd;
    int err = 0;
    const std::optional<zu::OutputPlace> place = zu::ResolveOutputPlace(path, &fd, &err);
    if (!addPlace(option, path, true, place, err, AT_FDCWD, path)) return false;
    if (const std::string what = folderProblem(path, *place, inMade); !what.empty()) return refuse(option, path, what);
    numbered_.push_back({option, *place, prefix, suffix});
    folders_.push_back({option, path, std::move(fd), prefix, suffix});
    return true;
  }

  bool scanOld(const Folder& f) {
    if (f.fd.get() < 0) return true;  // no folder yet: nothing in it
    for (const std::string& n : zu::FolderNames(f.path)) {
      if (!numberedName(n, f.prefix, f.suffix)) continue;
      int err = 0;
      const std::optional<zu::OutputPlace> place = zu::ResolveOutputPlaceAt(f.fd.get(), n, nullptr, &err);
      if (!addPlace(f.option, f.path + sep_ + n, false, place, err, f.fd.get(), n, true)) return false;
    }
    return true;
  }

  bool addPssmFiles() {
    const std::array<std::string, 4> names = PssmFileNames(o_.pssmStem, o_.pssmExt);
    const bool derived = PssmDerivedNamesWritten(o_.pssmStem, o_.pssmExt);
    for (int i = 0; i < 4; ++i)
      if ((derived || i == kPssmPlainName) && !add("pssm_out", names[i], false)) return false;
    return true;
  }

  // Each PSSM file that is missing must be one the run can make after the search: in a
  // folder that is there (or one the run makes first, the -Sout or -html folder or its
  // "sup") and was not removed. A name with a trailing separator names a folder, which
  // takes no file.
  bool pssmPlaces() {
    for (const Output& out : outputs_) {
      if (out.option != "pssm_out") continue;
      if (out.place.exists) {
        if (out.path.ends_with('/') && out.place.type == S_IFDIR) return refuse(out.option, out.path, "a folder");
        continue;
      }
      const bool inOutputFolder = std::any_of(numbered_.begin(), numbered_.end(), [&](const Numbered& n) {
        return !out.place.folderOnly && zu::NewNameIn(out.place, n.folder).has_value();
      });
      if (inOutputFolder) continue;
      if (const std::string what = newFileProblem(out.path, out.place); !what.empty())
        return refuse(out.option, out.path, what);
    }
    return true;
  }

  bool addHtmlFolder() {
    const std::string sup = o_.html + sep_ + "sup";
    if (!addFolder("html", o_.html, "KorvuResults-", ".html", false)) return false;
    // "sup" is made in the -html folder, which the run makes first when it is missing.
    if (!addFolder("html", sup, "Qry-Sbj", ".pdb", !outputs_.back().place.exists)) return false;
    for (std::string_view page : {kHtmlMainPage, kHtmlSummaryPage, kHtmlViewerPage})
      if (!add("html", o_.html + sep_ + std::string(page), false, true)) return false;
    if (!add("html", sup + sep_ + "Qry.pdb", false, true)) return false;
    for (std::size_t k = folders_.size() - 2; k < folders_.size(); ++k)
      if (!scanOld(folders_[k])) return false;
    return true;
  }

  // The run's standard output or error, when place is one of them: a write of an output
  // would empty or mix the run's messages.
  OutputRefusal streamOf(const zu::OutputPlace& place) const {
    const OutputRefusal why = place.exists ? judge_.Judge(place.id, place.type) : OutputRefusal::None;
    return why == OutputRefusal::StdOut || why == OutputRefusal::StdErr ? why : OutputRefusal::None;
  }

  // The output folder whose numbered files place is one of, when it is a new file.
  const Numbered* numberedFileOf(const zu::OutputPlace& place) const {
    for (const Numbered& n : numbered_) {
      const std::optional<std::string> name = zu::NewNameIn(place, n.folder);
      if (name && numberedName(*name, n.prefix, n.suffix)) return &n;
    }
    return nullptr;
  }

  const Options& o_;
  std::string& msg_;
  const std::string sep_{zu::PathSeparator};
  OutputGuard judge_;  // judges each file that exists as the guard will when it writes it
  std::vector<Output> outputs_;
  std::vector<Numbered> numbered_;
  std::vector<Folder> folders_;
  std::optional<Database> db_;
};

}  // namespace

bool CheckOutputPaths(const Options& o, std::string& msg, algos::SwapReservation& swapFile) {
  const bool pssm = o.pssm_out_given && !o.pssm_out.empty();
  const bool sout = o.Sout_given && !o.Sout.empty() && !zu::IsBareOption(o.Sout);
  const bool html = o.html_given && !o.html.empty() && !zu::IsBareOption(o.html);
  // The swap file is used only when detail blocks are asked for (as in the check).
  const bool swap = o.swp_given && !zu::IsBareOption(o.swp) && o.detail > 0;
  if (!pssm && !sout && !html && !swap) return true;
  OutputPathCheck check(o, msg);
  if (!check.Gather(pssm, sout, html) || !check.StreamsAndLocks() || !check.Clashes()) return false;
  return !swap || check.Swap(swapFile);
}

}  // namespace korvu2
