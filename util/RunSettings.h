#pragma once
// The settings of the one run, held for the whole process.

#include <string>
#include <utility>
#include <vector>

namespace su {

class RunJournal;

// A relation the working file had that a transfer into a new database left
// out (the template's relations come back only after the repairs).
struct FormerReference {
    std::string Table;                                        // the referenced table
    std::string ForeignTable;                                 // the one whose records refer to it
    std::vector<std::pair<std::string, std::string>> Fields;  // in Table, in ForeignTable
};

struct RunSettings {
    std::string WorkName;      // full file name of the working database
    std::string TemplateName;  // full file name of the template database
    bool IsBackup = true;
    bool IsRepair = true;
    bool IsRefresh = false;  // transfer into a new database ("method 2")
    bool IsAuto = false;     // set only by the command-line word AUTO
    bool IsComplete = true;  // cleared when a step was not carried out completely
    // The working file as this run's last compaction left it (path, inode,
    // size, change counter); empty before the first.
    std::string CompactedStamp;
    // Set by this run's transfer: its repairs keep the records these still
    // refer to, as they keep those the file's own relations protect.
    std::vector<FormerReference> FormerReferences;
    RunJournal* Journal = nullptr;  // the journal of the run in progress (util/Journal.h)
};

// The process's one instance.
RunSettings& Settings();

}  // namespace su
