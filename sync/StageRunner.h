#pragma once
// The runner of a stage that walks objects (tables, relations): an error in
// the work on one object ends that object's work, reported, and the stage
// goes on with the next one. The user's abort and a damaged database still
// end the stage: the update run deals with them.

#include "ui/ErrorHandle.h"
#include "util/Errors.h"

namespace su::sync {

inline StepRunner ObjectRunner() {
    return StepRunner([](const EngineError& e) {
        if (e.Number() == kUnexpectedEngine || e.Number() == kCannotReadStructure)
            return Resume::Raise;
        ui::ShowError(e, "");
        return Resume::Next;
    });
}

}  // namespace su::sync
