/*
 * Plays the part of an input method for one window: it holds the composition, its attributes, the
 * clauses and the result, and sends the messages a window would get while text is composed. Each
 * change to the text is written to the input context by Store before its message goes out, so a
 * handler that reads the context sees the new strings. A typical run is Type, Convert, MoveTarget,
 * then Commit or Cancel, with Start called implicitly where needed.
 */
#include "platform/ui/ImeScript.h"

#include <algorithm>
#include <utility>

#include "platform/ui/MessageQueue.h"
#include "platform/ui/WindowCore.h"

namespace kelm::ui {

ImeScript::ImeScript(HWND window) : m_window(window), m_context(ImmGetContext(window)) {}

ImeScript::~ImeScript()
{
    if (m_context) ImmReleaseContext(m_window, m_context);
}

void ImeScript::Store()
{
    detail::SetCompositionStrings(m_context, m_composition, m_attributes, m_result);
}

void ImeScript::Open()
{
    ImmSetOpenStatus(m_context, TRUE);
    SendMessageA(m_window, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
}

void ImeScript::Close()
{
    // An unfinished composition is ended first, so the window hears of its end before the status
    // change.
    if (m_composing) Cancel();
    ImmSetOpenStatus(m_context, FALSE);
    SendMessageA(m_window, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
}

void ImeScript::SetModes(DWORD conversion, DWORD sentence)
{
    DWORD oldConversion = 0, oldSentence = 0;
    // The old modes are read before they are overwritten, so that only a mode that really changed
    // is notified.
    ImmGetConversionStatus(m_context, &oldConversion, &oldSentence);
    ImmSetConversionStatus(m_context, conversion, sentence);
    if (conversion != oldConversion) SendMessageA(m_window, WM_IME_NOTIFY, IMN_SETCONVERSIONMODE, 0);
    if (sentence != oldSentence) SendMessageA(m_window, WM_IME_NOTIFY, IMN_SETSENTENCEMODE, 0);
}

void ImeScript::Guideline() { SendMessageA(m_window, WM_IME_NOTIFY, IMN_GUIDELINE, 0); }

void ImeScript::Start()
{
    // A running composition is left alone, which lets Type, Convert and CommitText call this
    // freely.
    if (m_composing) return;
    m_composing = true;
    m_result.clear();
    Store();
    SendMessageA(m_window, WM_IME_STARTCOMPOSITION, 0, 0);
}

void ImeScript::Type(std::string_view kana)
{
    // Clauses mean the text is already converted; typing on commits it and begins a new
    // composition.
    if (!m_clauses.empty()) Commit();
    Start();
    m_composition += kana;
    // There is one attribute per byte, and resizing fills in only those for the added text.
    m_attributes.resize(m_composition.size(), ATTR_INPUT);
    Store();
    SendMessageA(m_window, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_COMPATTR);
}

void ImeScript::ShowClauses()
{
    m_composition.clear();
    m_attributes.clear();
    for (size_t i = 0; i < m_clauses.size(); ++i) {
        m_composition += m_clauses[i];
        // Only the bytes of the clause just added are filled. Clauses of 4 and 2 bytes with target
        // 1 give four ATTR_CONVERTED, then two ATTR_TARGET_CONVERTED.
        m_attributes.resize(m_composition.size(), i == m_target ? ATTR_TARGET_CONVERTED : ATTR_CONVERTED);
    }
    Store();
    SendMessageA(m_window, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_COMPATTR);
}

void ImeScript::Convert(const std::vector<std::string>& clauses, size_t target)
{
    Start();
    m_clauses = clauses;
    // A target past the end falls on the last clause: 7 with three clauses becomes 2.
    m_target = clauses.empty() ? 0 : std::min(target, clauses.size() - 1);
    ShowClauses();
}

void ImeScript::MoveTarget(int step)
{
    if (m_clauses.empty()) return;
    const auto last = static_cast<long>(m_clauses.size()) - 1;
    // The sum is signed, so a step of -1 from clause 0 stays at 0 instead of wrapping.
    m_target = static_cast<size_t>(std::clamp(static_cast<long>(m_target) + step, 0L, last));
    ShowClauses();
}

void ImeScript::Commit()
{
    if (!m_composing) return;
    // The text moves into the result and the state is reset before any message, so a handler
    // already finds the composition closed.
    m_result = std::exchange(m_composition, {});
    m_attributes.clear();
    m_clauses.clear();
    m_composing = false;
    Store();
    SendMessageA(m_window, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    SendMessageA(m_window, WM_IME_ENDCOMPOSITION, 0, 0);
}

void ImeScript::CommitText(std::string_view text)
{
    if (text.empty()) return;
    // Converted text is committed separately, while kana not yet converted stays and is committed
    // together with `text`.
    if (!m_clauses.empty()) Commit();
    Start();
    m_composition += text;
    Commit();
}

void ImeScript::Cancel()
{
    if (!m_composing) return;
    m_composition.clear();
    m_attributes.clear();
    m_clauses.clear();
    m_composing = false;
    Store();
    SendMessageA(m_window, WM_IME_COMPOSITION, 0, 0);
    SendMessageA(m_window, WM_IME_ENDCOMPOSITION, 0, 0);
}

void ImeScript::Compose(std::string composition, std::vector<BYTE> attributes, std::string result, LPARAM flags)
{
    m_composition = std::move(composition);
    m_attributes = std::move(attributes);
    m_result = std::move(result);
    m_clauses.clear();
    // No start or end message is sent here; a non-empty composition counts as running, so a later
    // Commit or Cancel can end it.
    m_composing = !m_composition.empty();
    Store();
    SendMessageA(m_window, WM_IME_COMPOSITION, 0, flags);
}

std::string ImeScript::Target() const { return m_clauses.empty() ? std::string() : m_clauses[m_target]; }

}  // namespace kelm::ui
