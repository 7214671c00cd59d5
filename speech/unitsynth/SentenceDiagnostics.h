// How one sentence's synthesis stages report: a result each stage returns, and the silent
// diagnostic hook that hears why a sentence failed (or what was odd about it).
#pragma once

#include <functional>
#include <string_view>

namespace kelm::unitsynth {

/// What a stage made of a sentence. Failed means the sentence cannot be synthesised; the
/// library answers it with -5, and the hook has heard why.
enum class SentenceResult {
    Ok,
    Failed,
};

/// Receives the stages' fixed diagnostic texts, formatted ("Search parent failure in DP
/// processing", "srchpho():: kcnt(1001) is over MAXK(1000)"). Called on the thread that
/// synthesises, one text per call; the text lives only for the call.
using DiagnosticHook = std::function<void(std::string_view text)>;

/// The hook of one synthesizer, lent to each stage. The default hook does nothing; a test
/// installs its own to see why a sentence failed. Not thread-safe: set it while no stage runs.
class Diagnostics {
public:
    /// Installs a hook (null: back to doing nothing).
    void SetHook(DiagnosticHook hook) { m_hook = std::move(hook); }
    /// Formats as printf does and hands the text to the hook.
    void Report(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    DiagnosticHook m_hook;
};

}  // namespace kelm::unitsynth
