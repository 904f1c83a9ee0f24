/*
 * Turns error numbers into their standard English texts and throws them as EngineError. Both Raise
 * forms end in the same exception type, which StepRunner::Step catches and passes to the
 * procedure's handler. The texts are fixed and name no table, field or file; a caller that wants
 * such detail passes its own description.
 */
#include "util/Errors.h"

namespace su {

std::string StandardDescription(int32_t number) {
    switch (number) {
    // This number is special to StepRunner: under PassAbort it is rethrown before the handler is
    // asked, so a handler cannot retry or skip it.
    case kAbort: return "Operation aborted by the user.";
    case kOutOfRange: return "Subscript out of range";
    case kTypeMismatch: return "Type mismatch";
    case kOutOfMemory: return "Out of memory";
    case kBadFileName: return "Bad file name or number";
    case kFileNotFound: return "File not found";
    case kFileAlreadyExists: return "File already exists";
    case kDiskFull: return "Disk full";
    case kDeviceUnavailable: return "Device unavailable";
    case kPermissionDenied: return "Permission denied";
    case kDiskNotReady: return "Disk not ready";
    case kPathFileAccess: return "Path/File access error";
    case kPathNotFound: return "Path not found";
    case kObjectNotSet: return "Object variable or With block variable not set";
    case kUnexpectedEngine: return "Reserved error; there is no message for this error.";
    case kCannotReadStructure:
        return "The database engine could not read the structure of the database file.";
    case kObjectExists: return "Object already exists.";
    case kDuplicateKey:
        return "The changes you requested to the table were not successful because they would "
               "create duplicate values in the index, primary key, or relationship.";
    case kDbFileNotFound: return "Could not find file.";
    case kReadOnly: return "Cannot update. Database or object is read-only.";
    case kInvalidPath: return "Not a valid path.";
    case kRecordTooLarge: return "Record is too large.";
    case kNotADatabase: return "Cannot open database. It may not be a database that your application recognizes, or the file may be corrupt.";
    case kNullKey: return "Index or primary key cannot contain a Null value.";
    case kInvalidName: return "Not a valid name.";
    case kFieldDefinedTwice: return "Cannot define field more than once.";
    case kRelatedRecords:
        return "The record cannot be deleted or changed because it has related records.";
    case kNoRelatedRecord:
        return "You cannot add or change a record because a related record is required.";
    case kDatabaseExists: return "Database already exists.";
    case kCannotChangeAfterAppend: return "Cannot set this property once the object is part of a collection.";
    case kNoFields: return "No fields defined - cannot append TableDef or Index.";
    case kNotFoundInCollection: return "Item not found in this collection.";
    case kPropertyNotFound: return "Property not found.";
    case kFieldInIndex: return "Cannot delete a field that is part of an index or is needed by the system.";
    case kRequired: return "Field cannot contain a Null value because the Required property is set to True.";
    case kZeroLength: return "Field cannot be a zero-length string.";
    case kTableRule: return "One or more values are prohibited by the validation rule set for the table.";
    case kFieldRule: return "One or more values are prohibited by the validation rule set for the field.";
    case kObjectInvalid: return "Object invalid or no longer set.";
    case kDataTypeConversion: return "Data type conversion error.";
    case kTextTooLong: return "The field is too small to accept the amount of data you attempted to add.";
    // Reached by every number without a case of its own, including named ones such as
    // kNoSuchMember, kDbFileLocked and kTableLocked. A number always gets some text, so Raise
    // never throws an empty description from here.
    default:
        // The syntax errors are a range with both ends included, so they are tested here and not
        // as cases: 3129 and 3145 get this text, while 3146 falls through to the general one. A
        // case added above for a number inside the range would take precedence.
        if (number >= kSyntaxFirst && number <= kSyntaxLast) return "Syntax error in SQL statement.";
        return "Application-defined or object-defined error";
    }
}

// The SQLite code stays at its default of 0 in both forms, so an error that must carry one has to
// construct EngineError directly.
void Raise(int32_t number) { throw EngineError(number, StandardDescription(number)); }

// Only the text differs from the standard form. Handlers that decide by Number() treat both alike,
// so the description can be reworded without changing the control flow.
void Raise(int32_t number, const std::string& description) {
    throw EngineError(number, description);
}

}  // namespace su
