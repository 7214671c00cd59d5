// Where an MPEG audio decoder gets the decoding handle for each decoding run, so that a
// caller can share or pool handles between decoders.
#pragma once

class CKelmMp3MulHandle;

/// Provider of decoding handles. A decoder calls it under its own lock, on the thread that
/// starts a decoding run (OpenMp3Handle) and on the one that ends it (CloseMp3Handle); a
/// provider shared between decoders guards itself. A handle handed out stays the
/// provider's: the decoder uses it for one run and gives it back.
class IKelmMp3MulDec {
public:
    virtual ~IKelmMp3MulDec() = default;
    /// A handle for one decoding run; null when none can be had.
    virtual CKelmMp3MulHandle* OpenMp3Handle() = 0;
    /// Takes back a handle that OpenMp3Handle gave.
    virtual void CloseMp3Handle(CKelmMp3MulHandle* handle) = 0;
};
