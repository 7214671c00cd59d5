// What the speaking user interface asks of the main frame and view. The frame implements it
// and hands it to the speaker; tests give a stand-in.
#pragma once

/// Called on the thread whose text the voice accepted: the UI thread, or a repeating
/// announcement's thread. The speaker borrows the host; the host outlives it or is taken
/// away first.
class ISpeakingHost {
public:
    virtual ~ISpeakingHost() = default;
    /// Guidance is about to speak: the view's player pauses so the two do not overlap.
    virtual void PauseForGuidance() = 0;
};
