// The one result type of the project model's private steps.
#pragma once

#include "lib/book/ImdRecords.h"

namespace kelm::book {

/// What a private step of the project model ended with: Ok, or the last-error code the
/// public operation reports (the values are the stored IMDERR_ codes). Public operations
/// turn it into their own result once, at their edge.
enum class [[nodiscard]] BookStatus : int {
    Ok = IMDERR_NONE,
    Read = IMDERR_READ,
    Write = IMDERR_WRITE,
    ShortRead = IMDERR_SHORT_READ,
    ShortWrite = IMDERR_SHORT_WRITE,
    Open = IMDERR_OPEN,
    MarkExists = IMDERR_MARK_EXISTS,
    NotJoinable = IMDERR_NOT_JOINABLE,
    BadId = IMDERR_BAD_ID,
    IdBeyondEnd = IMDERR_ID_BEYOND_END,
    AlreadyOpen = IMDERR_ALREADY_OPEN,
    NotOpen = IMDERR_NOT_OPEN,
    ReadOnly = IMDERR_READ_ONLY,
    OldVersion = IMDERR_OLD_VERSION,
    NoMark = IMDERR_NO_MARK,
    OutOfRange = IMDERR_OUT_OF_RANGE,
    NotNeighbours = IMDERR_NOT_NEIGHBOURS,
    DeletedPhrase = IMDERR_DELETED_PHRASE,
    DeletedSection = IMDERR_DELETED_SECTION,
    GroupAtFirst = IMDERR_GROUP_AT_FIRST,
};

/// The last-error code a status stands for (IMDERR_NONE for Ok).
constexpr int ErrorCode(BookStatus status) noexcept { return static_cast<int>(status); }

}  // namespace kelm::book
