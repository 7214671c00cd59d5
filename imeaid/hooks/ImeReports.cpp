#include "imeaid/hooks/ImeReports.h"

#include <array>
#include <cstdio>

#include "platform/CodePage.h"
#include "platform/ui/Input.h"

namespace kelm::imeaid {

namespace {

/// Report texts are written here in UTF-8 and handed out in CP932.
std::string Sjis(std::string_view utf8) { return kelm::platform::Utf8ToCp932(utf8); }

struct NamedKey {
    UINT key;
    const char* name;  // UTF-8
};

constexpr NamedKey kKeyNames[] = {
    {0x08, "バックスペース"}, {0x0D, "エンター"}, {0x1B, "ESCキー"}, {0x1C, "変換キー"},
    {0x1D, "無変換キー"}, {0x20, "スペース"}, {0x23, "ヘルプキー"}, {0x24, "ホームキー"},
    {0x25, "左矢印"}, {0x26, "上矢印"}, {0x27, "右矢印"}, {0x28, "下矢印"}, {0x2E, "デリート"},
    {0xF0, "英数変換キー"}, {0xF2, "カタカナ／ひらがな変換キー"}, {0xF3, "全角カナ／半角カナ変換キー"},
    {0xF4, "全角カナ／半角カナ変換キー"},
};

/// Releases the window's input context on every way out.
class ContextOf {
public:
    explicit ContextOf(HWND window) : m_window(window), m_context(ImmGetContext(window)) {}
    ~ContextOf()
    {
        if (m_context) ImmReleaseContext(m_window, m_context);
    }
    ContextOf(const ContextOf&) = delete;
    ContextOf& operator=(const ContextOf&) = delete;
    HIMC get() const { return m_context; }

private:
    HWND m_window;
    HIMC m_context;
};

/// One of the context's strings: at most kReportTextLimit bytes; text is cut at a character
/// boundary, attribute bytes where the limit falls.
std::string ReadString(HIMC context, DWORD index)
{
    std::array<char, kReportTextLimit + 1> buffer{};
    const LONG read = ImmGetCompositionStringA(context, index, buffer.data(), kReportTextLimit);
    if (read <= 0) return {};
    std::string_view bytes(buffer.data(), static_cast<size_t>(read));
    if (index != GCS_COMPATTR && ImmGetCompositionStringA(context, index, nullptr, 0) > read) {
        // The string went on past the buffer: a lead byte that ends it lost its second byte.
        size_t last = 0;
        for (size_t at = 0; at < bytes.size(); at += kelm::platform::Cp932CharLength(bytes, at)) last = at;
        if (last == bytes.size() - 1 && ::IsDBCSLeadByte(static_cast<BYTE>(bytes[last])))
            bytes = bytes.substr(0, last);
    }
    return std::string(bytes);
}

void AddInputMode(Reports& reports, DWORD conversion, DWORD sentence)
{
    if (conversion & IME_CMODE_NOCONVERSION) {
        reports.push_back({kInputModeReport, Sjis("半角")});
        reports.push_back({kConversionModeReport, {}});
        return;
    }
    std::string text = (conversion & IME_CMODE_FULLSHAPE) ? "全角" : "半角";
    text += !(conversion & IME_CMODE_NATIVE) ? "英数" : (conversion & IME_CMODE_KATAKANA) ? "カタカナ" : "ひらがな";
    if (sentence == 0) text += "固定";
    reports.push_back({kInputModeReport, Sjis(text)});
}

void AddSpecialMode(Reports& reports, DWORD conversion)
{
    const char* text = (conversion & IME_CMODE_SYMBOL)         ? "記号"
                       : (conversion & IME_CMODE_NOCONVERSION) ? "半角"
                       : (conversion & IME_CMODE_CHARCODE)     ? "コード"
                                                               : nullptr;
    if (!text) return;
    reports.push_back({kConversionModeReport, {}});
    reports.push_back({kInputModeReport, Sjis(text)});
}

Reports CompositionReports(HIMC context, LPARAM flags)
{
    if (flags == 0) return {{kCompositionReport, {}}};
    Reports reports;
    if (flags & GCS_RESULTSTR) {
        std::string result = ReadString(context, GCS_RESULTSTR);
        if (!result.empty()) {
            reports.push_back({kResultReport, std::move(result)});
            reports.push_back({kCompositionReport, {}});
            reports.push_back({kTargetReport, {}});
        }
    }
    const std::string attributes = (flags & GCS_COMPATTR) ? ReadString(context, GCS_COMPATTR) : std::string();
    if (flags & GCS_COMPSTR) {
        std::string composition = ReadString(context, GCS_COMPSTR);
        std::string target = TargetClause(composition, attributes);
        reports.push_back({kCompositionReport, std::move(composition)});
        reports.push_back({kTargetReport, std::move(target)});
    }
    return reports;
}

}  // namespace

std::string KeyName(UINT virtualKey, const BYTE* keyState)
{
    for (const NamedKey& named : kKeyNames)
        if (named.key == virtualKey) return Sjis(named.name);
    if (virtualKey >= VK_F1 && virtualKey <= VK_F12) return "f" + std::to_string(virtualKey - VK_F1 + 1) + Sjis("キー");
    WORD typed = 0;
    if (keyState && ToAscii(virtualKey, 0, keyState, &typed, 0) == 1) return std::string(1, static_cast<char>(typed & 0xFF));
    return {};
}

std::string ConversionModeText(DWORD sentence)
{
    switch (sentence) {
    case 0: return Sjis("無変換");
    case 1: return Sjis("複合語変換");
    case 2: return Sjis("単漢字変換");
    case 4: return Sjis("自動変換");
    case 8: return Sjis("連文節変換");
    default: {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(sentence));
        return digits;
    }
    }
}

std::string TargetClause(std::string_view composition, std::string_view attributes)
{
    std::string target;
    for (size_t at = 0; at < composition.size();) {
        const size_t length = kelm::platform::Cp932CharLength(composition, at);
        const BYTE attribute = at < attributes.size() ? static_cast<BYTE>(attributes[at]) : ATTR_INPUT;
        if (attribute == ATTR_TARGET_CONVERTED) target.append(composition.substr(at, length));
        at += length;
    }
    return target;
}

Reports ReportsOf(HWND source, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_IME_COMPOSITION && message != WM_IME_ENDCOMPOSITION && message != WM_IME_NOTIFY) return {};
    const ContextOf context(source);
    if (!context.get()) return {};
    switch (message) {
    case WM_IME_ENDCOMPOSITION: {
        std::string result = ReadString(context.get(), GCS_RESULTSTR);
        if (result.empty()) return {};
        return {{kResultReport, std::move(result)}, {kTargetReport, {}}, {kCompositionReport, {}}};
    }
    case WM_IME_COMPOSITION: return CompositionReports(context.get(), lParam);
    default: break;
    }
    DWORD conversion = 0, sentence = 0;
    if (!ImmGetConversionStatus(context.get(), &conversion, &sentence)) return {};
    Reports reports;
    switch (wParam) {
    case IMN_SETCONVERSIONMODE:
    case IMN_SETSENTENCEMODE:
        reports.push_back({kConversionModeReport, ConversionModeText(sentence)});
        AddInputMode(reports, conversion, sentence);
        break;
    case IMN_SETOPENSTATUS:
        if (ImmGetOpenStatus(context.get())) {
            reports.push_back({kConversionModeReport, ConversionModeText(sentence)});
            AddInputMode(reports, conversion, sentence);
            AddSpecialMode(reports, conversion);
        } else {
            reports.push_back({kInputModeReport, Sjis("直接入力モード")});
            reports.push_back({kConversionModeReport, {}});
        }
        break;
    case IMN_GUIDELINE: AddSpecialMode(reports, conversion); break;
    default: break;
    }
    return reports;
}

}  // namespace kelm::imeaid
