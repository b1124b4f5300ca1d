#pragma once
// The outputs of a run against its inputs and its standard streams, before anything is
// written.
#include <string>

#include "engine/swap.h"
#include "korvu2/options.h"

namespace korvu2 {

// Before anything is written, even a message: a standard output or error that is a
// file the run reads (the query, a subject file, a file of the target database; a
// regular file or a block device), or a regular file locked by a running search (its
// swap file; the lock is tested, never taken), would be damaged by the report or by a
// message. msg then holds the refusal, to be written to the other stream, or nowhere
// when both are such files.
enum class StreamClash { None, Out, Err, Both };
StreamClash CheckStreams(const Options& opts, std::string& msg);

// The output guard, after a successful check, before the search. Each output is
// compared by the place it would be written to (zu::ResolveOutputPlace: a file that
// exists by its identity, device and inode; one that does not yet by the identity of
// its nearest existing folder and the rest of its path), so links, "..", hard links,
// bind mounts and other spellings count too. The outputs are the PSSM files, the
// superposition files "Qry-Sbj<n>.pdb" already in the -Sout folder, the pages and
// "sup" files already in the -html folder, the folders themselves, the numbered files
// the run may add to them, and the -swp swap file. Each folder is resolved once and
// the files already in it are judged from there, a few calls each. Refused, in this
// order:
//   - an output path that cannot be resolved (a loop of links, a part that is no
//     folder, also a regular file named with a trailing separator, a folder that may not
//     be searched, a name or a whole path too long for the system);
//   - an output that is a file the run reads (the query, a subject file, a file of
//     the target database);
//   - an output that would make or change a file of the database searched, by the rule
//     a search finds its parts by (tdb::IsSearchedFileName): the next part's .ent or
//     .dat, a .clr a part does not have yet, and for an output written as a regular
//     file (the PSSM files, the swap file, the files in the -Sout and -html folders) a
//     part's or the next part's time-stamp or version file (the pair would make it a
//     database of its own); a folder of that name marks nothing, so an -Sout or -html
//     folder may be there;
//   - an old file among the pages and superposition files of -Sout and -html that is
//     not a regular file (a FIFO there would hold the run at its write);
//   - a -Sout or -html folder that the run cannot make or write into: a file that is
//     no folder, a folder that may not be written (a read-only mount), a link that
//     leads to no file, a path whose parent folder is missing (one level is made, the
//     folder itself, and "sup" in the -html folder) or may not be written;
//   - a PSSM file that does not exist yet where no file can be made: its folder missing
//     (but for the -Sout or -html folder, or its "sup", which the run makes first) or
//     removed (the working folder); and a PSSM name with a trailing separator (a
//     folder, or where only a folder can be made);
//   - an output file that is the run's standard output or error (a regular file), or
//     a file locked by a running search (another run's swap file; the lock is tested,
//     never taken);
//   - two outputs that are one file, also of one option (two folders may be one), or
//     an output that is a numbered file another output writes into its folder;
//   - the swap file as any of these, or as any other output; then a swap path no run
//     could use (a file with content, one locked by a running search, a folder, a
//     path where no file can be made), or one the run would read as a subject file
//     once it exists.
// A terminal, /dev/null or a pipe may take several outputs. False with the reason in
// msg ("Error: The output of -OPTION names ... - PATH", the path as the console shows
// it, with the system's reason where it refused a look-up or a test: "a path where no
// folder can be made (no such file or directory)"); nothing is written. The swap
// file is taken last, into swap, once everything else has passed: made (or the user's
// empty file opened) and locked for the run, which the search then uses as it is.
bool CheckOutputPaths(const Options& opts, std::string& msg, algos::SwapReservation& swap);

}  // namespace korvu2
