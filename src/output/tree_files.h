// Files that live for a whole run rather than one replicate: the NEXUS gene
// tree files (-T) and the MRCA record file (--recordMRCA).
//
// Tree files: one with branch lengths in generations, one with the number of
// mutations on each branch, and, with SNP ascertainment, a third that is only
// framed. They are opened by the first header of the run (names of the first
// iteration), get a header, the trees and a footer per iteration, and take
// their final names when the run closes them; a run that stops early removes
// them. Trees are used only when every chromosome shares one structure.
//
// The MRCA record file accumulates runs: it is opened once per run in append
// mode and receives a header, then one row per non-recombining chromosome.
//
// All of these are written by the main thread only: the batches gather their
// tree texts and MRCA rows in their own buffers (TBatchRecords), which the
// replicate driver appends here in chromosome order, so the files do not
// depend on the number of threads.
#pragma once

#include <iosfwd>
#include <sstream>
#include <string>

#include "coalescent/tree.h"

class TSimSettings;
class TDemeCollection;

// ---- text pieces ----

// "#NEXUS", the trees block opening line and an empty line.
void write_PAUP_trees_section_header(std::ostream& os);
// "end;" and a newline.
void write_PAUP_end(std::ostream& os);
// "\ttree <kind>_tree_<replicate>_<treeNumber>_pos_<position> = [&U] "; the
// kind is NumGen (type 0), MutRate (1) or NumMut (2 and 3).
void write_PAUP_tree_name(std::ostream& os, int const& replicate, int const& position, tree_output_type const& type,
                          int treeNumber);

// What one batch produced for the run-wide files while it ran.
struct TBatchRecords {
  std::ostringstream trueTrees;  // tree lines, lengths in generations
  std::ostringstream mutTrees;   // tree lines, numbers of mutations
  std::string mrcaRows;          // rows of the MRCA record file
  void clear();
};

// Appends the current tree of `collection` to both tree texts of a batch:
// its name (replicate, tree number, first position covered) and its Newick text.
void writePAUPTrees(TBatchRecords& records, int replicate, int treeNumber, int position,
                    TDemeCollection const& collection);
// Appends the MRCA row of a non-recombining chromosome: chromosome, length,
// "data unknown", root time in generations, root deme, mutations placed.
void appendMrcaRow(std::string& rows, int chromosome, long long length, TDemeCollection const& collection,
                   long long numMutations);

// ---- the run-wide files ----

// Opens the tree files still closed (under the names of `settings`) and
// writes the header of this iteration. Nothing when the chromosome structures
// differ. False after a message naming the file.
[[nodiscard]] bool writePAUPHeader(TSimSettings const& settings, std::ostream& err);
// Closes the tree block of this iteration in each open tree file.
[[nodiscard]] bool writePAUPTreeFooter(std::ostream& err);
// True when the tree files of the run are open.
bool treeFilesOpen();
// Appends the trees of one batch to the open tree files.
[[nodiscard]] bool appendBatchTrees(TBatchRecords const& records, std::ostream& err);

// Opens the MRCA record file of the run (working folder + generic name +
// "_mrca.txt") in append mode and writes its header, once per run; later
// calls do nothing. startTime is the run's start date and time.
[[nodiscard]] bool openMrcaFile(TSimSettings const& settings, char const* startTime, bool recombining,
                                std::ostream& err);
// Appends rows to the MRCA record file (nothing when it is not open).
[[nodiscard]] bool appendMrcaRows(std::string const& rows, std::ostream& err);

// End of a completed run: the MRCA file gets its last newline and is closed,
// the tree files take their final names. False after a message.
[[nodiscard]] bool closeRunOutputFiles(std::ostream& err);
// End of a run that stopped: the tree files are removed, the MRCA file closed.
void discardRunOutputFiles();

// Discards the run-wide files of a run that ends without closing them (an
// early return of the main flow).
class TRunOutputFilesGuard {
public:
  TRunOutputFilesGuard() = default;
  ~TRunOutputFilesGuard() { discardRunOutputFiles(); }
  TRunOutputFilesGuard(TRunOutputFilesGuard const&) = delete;
  TRunOutputFilesGuard& operator=(TRunOutputFilesGuard const&) = delete;
};
