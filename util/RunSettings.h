#pragma once
// The settings of the one run, held for the whole process.

#include <string>

namespace su {

class RunJournal;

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
    RunJournal* Journal = nullptr;  // the journal of the run in progress (util/Journal.h)
};

// The process's one instance.
RunSettings& Settings();

}  // namespace su
