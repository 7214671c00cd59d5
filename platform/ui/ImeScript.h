// An input method driven by a script: what stands in for a Japanese input method in a
// terminal, where there is none to watch. Tests and the headless harness tell it what the
// user did (open it, type kana, convert into clauses, move the target clause, commit,
// cancel, change modes); it keeps the window's input context (platform/ui/Input.h) as a
// real input method would and sends the window the messages one sends, through the window
// layer, so the window's procedure and the WH_CALLWNDPROC hooks see them in order:
//   - first kana of a composition: WM_IME_STARTCOMPOSITION;
//   - each change of the composition: WM_IME_COMPOSITION with GCS_COMPSTR | GCS_COMPATTR;
//   - commit: WM_IME_COMPOSITION with GCS_RESULTSTR (the result readable, the composition
//     empty), then WM_IME_ENDCOMPOSITION; the result stays readable until the next
//     composition starts;
//   - cancel: WM_IME_COMPOSITION with no flags, then WM_IME_ENDCOMPOSITION;
//   - a text composed outside (CommitText): WM_IME_STARTCOMPOSITION, then as a commit;
//   - open or close: WM_IME_NOTIFY IMN_SETOPENSTATUS; a mode change: IMN_SETCONVERSIONMODE
//     and/or IMN_SETSENTENCEMODE; IMN_GUIDELINE on request.
// All calls on the window's own thread. Texts are CP932.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Input.h"
#include "platform/ui/WinUser.h"

namespace kelm::ui {

class ImeScript {
public:
    /// Drives the input context of the window's thread, sending to `window`.
    explicit ImeScript(HWND window);
    ~ImeScript();
    ImeScript(const ImeScript&) = delete;
    ImeScript& operator=(const ImeScript&) = delete;

    void Open();
    /// Cancels a composition first.
    void Close();
    /// Sends IMN_SETCONVERSIONMODE and/or IMN_SETSENTENCEMODE for what changed.
    void SetModes(DWORD conversion, DWORD sentence);
    void Guideline();

    /// Adds kana as input (attribute ATTR_INPUT); a converted composition is committed first.
    void Type(std::string_view kana);
    /// The composition becomes these clauses, one the target (ATTR_TARGET_CONVERTED, the
    /// others ATTR_CONVERTED); a target past the last is the last.
    void Convert(const std::vector<std::string>& clauses, size_t target = 0);
    /// Moves the target clause by `step` (kept within the clauses).
    void MoveTarget(int step);
    /// Commits the composition as the result.
    void Commit();
    /// Throws the composition away.
    void Cancel();
    /// Commits a text an input method outside the program composed (the terminal's): a
    /// composition of it starts and is committed at once.
    void CommitText(std::string_view text);
    /// Sets the context's strings as given and sends WM_IME_COMPOSITION with `flags`: for
    /// the cases a well-behaved input method never makes (attributes shorter than the
    /// string, a result with a composition, odd flags).
    void Compose(std::string composition, std::vector<BYTE> attributes, std::string result, LPARAM flags);

    const std::string& Composition() const { return m_composition; }
    /// The bytes of the target clause (empty before a conversion) and its index.
    std::string Target() const;
    size_t TargetIndex() const { return m_target; }

private:
    void Store();
    void Start();
    void ShowClauses();

    HWND m_window;
    HIMC m_context;
    std::string m_composition;
    std::vector<BYTE> m_attributes;
    std::string m_result;
    std::vector<std::string> m_clauses;  // while converted
    size_t m_target = 0;
    bool m_composing = false;
};

}  // namespace kelm::ui
