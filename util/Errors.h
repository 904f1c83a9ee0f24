#pragma once
// One numbered error type for the whole program, and the step idiom that every
// procedure with a handler uses to decide between repeating, going on and leaving.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace su {

// Numbers the program acts on: the engine's, the run time's file errors, and
// the user's abort. Values are the platform's published ones.
enum ErrorNumber : int32_t {
    kAbort = -1,              // the user confirmed the abort question
    kOutOfRange = 9,          // subscript out of range (the eleventh progress range)
    kTypeMismatch = 13,
    kOutOfMemory = 7,
    kBadFileName = 52,
    kFileNotFound = 53,
    kFileAlreadyExists = 58,
    kDiskFull = 61,
    kDeviceUnavailable = 68,
    kPermissionDenied = 70,
    kDiskNotReady = 71,
    kPathFileAccess = 75,
    kPathNotFound = 76,
    kObjectNotSet = 91,
    kNoSuchMember = 438,
    kUnexpectedEngine = 3000,   // unexpected engine failure (damage during work)
    kCannotReadStructure = 3011,  // the file's structure cannot be read
    kObjectExists = 3012,
    kDuplicateKey = 3022,
    kDbFileNotFound = 3024,
    kReadOnly = 3027,
    kDbFileLocked = 3045,
    kInvalidPath = 3044,
    kRecordTooLarge = 3047,
    kNotADatabase = 3049,
    kNullKey = 3058,
    kSyntaxFirst = 3129,
    kSyntaxLast = 3145,
    kInvalidName = 3125,
    kTableLocked = 3186,
    kFieldDefinedTwice = 3191,
    kRelatedRecords = 3200,
    kNoRelatedRecord = 3201,
    kDatabaseExists = 3204,
    kCannotChangeAfterAppend = 3219,
    kNotFoundInCollection = 3265,
    kNoFields = 3264,
    kPropertyNotFound = 3270,
    kFieldInIndex = 3280,
    kRequired = 3314,
    kZeroLength = 3315,
    kTableRule = 3316,
    kFieldRule = 3317,
    kObjectInvalid = 3420,
    kDataTypeConversion = 3421,
    kOpenedExclusively = 3356,
    kTextTooLong = 3163,
};

// A numbered error: the engine's (or run time's) number, a Jet-style
// description, and the SQLite result code underneath (0 when none).
class EngineError : public std::exception {
public:
    EngineError(int32_t number, std::string description, int sqliteCode = 0)
        : number_(number), description_(std::move(description)), sqliteCode_(sqliteCode) {}

    int32_t Number() const noexcept { return number_; }
    const std::string& Description() const noexcept { return description_; }
    int SqliteCode() const noexcept { return sqliteCode_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    int32_t number_;
    std::string description_;
    int sqliteCode_;
};

// Raises the numbered error with the standard description of that number.
[[noreturn]] void Raise(int32_t number);
[[noreturn]] void Raise(int32_t number, const std::string& description);

// The standard description of a number (Jet-style English, as the engine gives it).
std::string StandardDescription(int32_t number);

// What a procedure's handler answers for a failed step.
enum class Resume {
    Retry,  // run the failed step again (data were corrected)
    Next,   // go on with the next step
    Leave,  // skip every later step of the procedure
    Raise,  // hand the error to the caller unchanged
};

// Runs the steps of one procedure under its one handler. The user's abort (-1)
// passes through unchanged unless the runner was built with CatchAbort.
class StepRunner {
public:
    using Handler = std::function<Resume(const EngineError&)>;
    enum AbortPolicy { PassAbort, CatchAbort };

    explicit StepRunner(Handler handler, AbortPolicy abort = PassAbort)
        : handler_(std::move(handler)), abort_(abort) {}

    // Runs the step until it succeeds or the handler says otherwise. Returns
    // true when the step completed; false when it failed and was passed over,
    // or when the procedure is leaving (the step then does not run at all).
    template <typename F>
    bool Step(F&& step) {
        if (leaving_) return false;
        for (;;) {
            try {
                std::forward<F>(step)();
                return true;
            } catch (const EngineError& e) {
                if (e.Number() == kAbort && abort_ == PassAbort) throw;
                switch (handler_(e)) {
                case Resume::Retry: continue;
                case Resume::Next: return false;
                case Resume::Leave: leaving_ = true; return false;
                case Resume::Raise: throw;
                }
            }
        }
    }

    // True once the handler answered Leave: the procedure goes to its end.
    bool Leaving() const noexcept { return leaving_; }

private:
    Handler handler_;
    AbortPolicy abort_;
    bool leaving_ = false;
};

// A handler for procedures whose every failure is passed over silently.
inline Resume IgnoreErrors(const EngineError&) { return Resume::Next; }

}  // namespace su
