// The client side of the data feed of a track-at-once write: it makes the cache blocks,
// fills them from the source files, sends them to the drive and hears the result.
#pragma once

#include "platform/WinTypes.h"

class CProtoElement;
class CTAOWriteList;

/// Implemented by the writer; CTAOCacheFeeder only schedules its calls. Which thread calls
/// what is part of the contract: OnRequestData on the feed's fill thread, OnSendData on its
/// send thread, OnSendMessage on its message thread (under the feed's lock), OnRequestCache
/// on the thread that calls CTAOCacheFeeder::Start. Blocks stay the feed's: a call may use
/// the block it is given until it returns, never after.
class ITmkCache {
public:
    virtual ~ITmkCache() = default;

    /// Fills one free block; *added receives the bytes placed (0: no more data). 0 on
    /// failure. Called with a null block and a null pointer as the fill side's end notice.
    virtual int OnRequestData(CTAOWriteList* block, int filledCount, DWORD* added) = 0;
    /// Sends one filled block; *written receives the bytes sent. 0 on failure. Called with a
    /// null block and a null pointer as the send side's end notice.
    virtual int OnSendData(CTAOWriteList* block, int filledCount, DWORD* written) = 0;
    /// Makes one new block (a CTAOWriteList) in *block and hands it to the feed, which owns
    /// whatever it receives, also with a failure result. 0 on failure.
    virtual int OnRequestCache(CProtoElement** block) = 0;
    /// The result of a pass (kFeed... codes of CTAOCacheFeeder.h).
    virtual int OnSendMessage(int code) = 0;
};
