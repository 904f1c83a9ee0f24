#pragma once
// The plan (--plan): the whole update done on a private copy of the working
// database in $TMPDIR, so that what it reports is exactly what the update
// would do, while the working database's folder stays as it is.

#include <ostream>
#include <string>

#include "run/UpdateJournal.h"
#include "util/Errors.h"
#include "util/RunSettings.h"

namespace su::app {

class UpdatePlan {
  public:
    // Copies the working database (and a template in the same folder, whose
    // lock file would appear there) into a new private folder and points the
    // run settings at the copies. Raises when that cannot be done.
    explicit UpdatePlan(RunSettings& settings);
    // Points the settings back and deletes the private folder.
    ~UpdatePlan();
    UpdatePlan(const UpdatePlan&) = delete;
    UpdatePlan& operator=(const UpdatePlan&) = delete;

    // Why the plan could not start: the copies did not fit in $TMPDIR (with
    // the space they need) or could not be made.
    static std::string CannotStartText(const EngineError& error, const std::string& workName,
                                       const std::string& templateName);
    // Lets the journal show the real names for the copies.
    void Attach(run::UpdateJournal& journal) const;
    // The journal block the update would write, then what it would delete.
    static void Print(std::ostream& out, const run::UpdateJournal& journal);

  private:
    RunSettings& settings_;
    std::string workName_;
    std::string templateName_;
    void Remove() noexcept;

    std::string folder_;       // the private folder
    std::string mirror_;       // in it, the working database's folder
    std::string shownFolder_;  // the working database's folder as named, with its separator
};

}  // namespace su::app
