/*
 * Turns a language tag such as "en_GB" into a 16-bit LANGID and picks the user's language from the
 * environment. The lookup goes through two constant tables: the first decides whether the language
 * is known and gives its primary number, the second gives the whole id for a language with a
 * region. When the second has no match, the id is composed from the primary number alone. The
 * environment reader passes on the first variable that has a value and replaces the answer 0 by
 * English. No result is kept between calls, so a changed environment shows in the next one.
 */
#include "platform/Locale.h"

#include <cstdlib>
#include <string>

#include "platform/CodePage.h"
#include "platform/NoThrow.h"

namespace {

// One language code and its primary number. Codes may share a number ("nb", "no" and "nn" are
// 0x14), but each code stands here once, which the lookup relies on.
struct Language {
    const char* code;  // ISO 639, lower case
    // The low ten bits of a LANGID; 0 must not be used, as the lookup takes it for "not found".
    WORD primary;
};

// Primary language ids of the languages Windows numbers.
constexpr Language kLanguages[] = {
    {"ar", 0x01},  {"bg", 0x02},  {"ca", 0x03},  {"zh", 0x04},   {"cs", 0x05},   {"da", 0x06},  {"de", 0x07},
    {"el", 0x08},  {"en", 0x09},  {"es", 0x0A},  {"fi", 0x0B},   {"fr", 0x0C},   {"he", 0x0D},  {"hu", 0x0E},
    {"is", 0x0F},  {"it", 0x10},  {"ja", 0x11},  {"ko", 0x12},   {"nl", 0x13},   {"nb", 0x14},  {"no", 0x14},
    {"nn", 0x14},  {"pl", 0x15},  {"pt", 0x16},  {"rm", 0x17},   {"ro", 0x18},   {"ru", 0x19},  {"hr", 0x1A},
    {"sr", 0x1A},  {"bs", 0x1A},  {"sk", 0x1B},  {"sq", 0x1C},   {"sv", 0x1D},   {"th", 0x1E},  {"tr", 0x1F},
    {"ur", 0x20},  {"id", 0x21},  {"uk", 0x22},  {"be", 0x23},   {"sl", 0x24},   {"et", 0x25},  {"lv", 0x26},
    {"lt", 0x27},  {"tg", 0x28},  {"fa", 0x29},  {"vi", 0x2A},   {"hy", 0x2B},   {"az", 0x2C},  {"eu", 0x2D},
    {"hsb", 0x2E}, {"dsb", 0x2E}, {"mk", 0x2F},  {"tn", 0x32},   {"xh", 0x34},   {"zu", 0x35},  {"af", 0x36},
    {"ka", 0x37},  {"fo", 0x38},  {"hi", 0x39},  {"mt", 0x3A},   {"se", 0x3B},   {"ga", 0x3C},  {"ms", 0x3E},
    {"kk", 0x3F},  {"ky", 0x40},  {"sw", 0x41},  {"tk", 0x42},   {"uz", 0x43},   {"tt", 0x44},  {"bn", 0x45},
    {"pa", 0x46},  {"gu", 0x47},  {"or", 0x48},  {"ta", 0x49},   {"te", 0x4A},   {"kn", 0x4B},  {"ml", 0x4C},
    {"as", 0x4D},  {"mr", 0x4E},  {"sa", 0x4F},  {"mn", 0x50},   {"bo", 0x51},   {"cy", 0x52},  {"km", 0x53},
    {"lo", 0x54},  {"gl", 0x56},  {"kok", 0x57}, {"syr", 0x5A},  {"si", 0x5B},   {"iu", 0x5D},  {"am", 0x5E},
    {"tzm", 0x5F}, {"ne", 0x61},  {"fy", 0x62},  {"ps", 0x63},   {"fil", 0x64},  {"dv", 0x65},  {"ha", 0x68},
    {"yo", 0x6A},  {"quz", 0x6B}, {"nso", 0x6C}, {"ba", 0x6D},   {"lb", 0x6E},   {"kl", 0x6F},  {"ig", 0x70},
    {"ii", 0x78},  {"arn", 0x7A}, {"moh", 0x7C}, {"br", 0x7E},   {"ug", 0x80},   {"mi", 0x81},  {"oc", 0x82},
    {"co", 0x83},  {"gsw", 0x84}, {"sah", 0x85}, {"qut", 0x86},  {"rw", 0x87},   {"wo", 0x88},  {"prs", 0x8C},
};

// A language with a region and its complete id, sublanguage included: "de_AT" is 0x0C07,
// sublanguage 3 shifted left by 10 (0x0C00) plus primary 0x07. The tag is compared byte for byte,
// so an entry must be spelled with a lower-case language, "_" and an upper-case region.
struct Locale {
    const char* tag;  // language_REGION as the C library names locales
    LANGID langId;
};

// Languages with their regions. A language given with a region missing here takes its
// SUBLANG_DEFAULT form, so only the regions that differ from it need to be listed, and the
// default region of every language numbered here.
constexpr Locale kLocales[] = {
    {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0C01}, {"ar_LY", 0x1001}, {"ar_DZ", 0x1401},
    {"ar_MA", 0x1801}, {"ar_TN", 0x1C01}, {"ar_OM", 0x2001}, {"ar_YE", 0x2401}, {"ar_SY", 0x2801},
    {"ar_JO", 0x2C01}, {"ar_LB", 0x3001}, {"ar_KW", 0x3401}, {"ar_AE", 0x3801}, {"ar_BH", 0x3C01},
    {"ar_QA", 0x4001}, {"zh_TW", 0x0404}, {"zh_CN", 0x0804}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004},
    {"zh_MO", 0x1404}, {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007},
    {"de_LI", 0x1407}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_JM", 0x2009}, {"en_BZ", 0x2809},
    {"en_TT", 0x2C09}, {"en_ZW", 0x3009}, {"en_PH", 0x3409}, {"en_IN", 0x4009}, {"en_MY", 0x4409},
    {"en_SG", 0x4809}, {"en_029", 0x2409}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A},
    {"es_PA", 0x180A}, {"es_DO", 0x1C0A}, {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A},
    {"es_AR", 0x2C0A}, {"es_EC", 0x300A}, {"es_CL", 0x340A}, {"es_UY", 0x380A}, {"es_PY", 0x3C0A},
    {"es_BO", 0x400A}, {"es_SV", 0x440A}, {"es_HN", 0x480A}, {"es_NI", 0x4C0A}, {"es_PR", 0x500A},
    {"es_US", 0x540A}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
    {"fr_LU", 0x140C}, {"fr_MC", 0x180C}, {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"nl_NL", 0x0413},
    {"nl_BE", 0x0813}, {"nb_NO", 0x0414}, {"no_NO", 0x0414}, {"nn_NO", 0x0814}, {"pt_BR", 0x0416},
    {"pt_PT", 0x0816}, {"hr_HR", 0x041A}, {"hr_BA", 0x101A}, {"sr_RS", 0x241A}, {"sv_SE", 0x041D},
    {"sv_FI", 0x081D}, {"ur_PK", 0x0420}, {"ur_IN", 0x0820}, {"hsb_DE", 0x042E}, {"dsb_DE", 0x082E},
    {"se_NO", 0x043B}, {"se_SE", 0x083B}, {"se_FI", 0x0C3B}, {"ga_IE", 0x083C}, {"ms_MY", 0x043E},
    {"ms_BN", 0x083E}, {"mn_MN", 0x0450}, {"mn_CN", 0x0850}, {"bo_CN", 0x0451}, {"tzm_DZ", 0x085F},
    {"quz_BO", 0x046B}, {"quz_EC", 0x086B}, {"quz_PE", 0x0C6B}, {"bg_BG", 0x0402}, {"ca_ES", 0x0403},
    {"cs_CZ", 0x0405}, {"da_DK", 0x0406}, {"el_GR", 0x0408}, {"fi_FI", 0x040B}, {"he_IL", 0x040D},
    {"hu_HU", 0x040E}, {"is_IS", 0x040F}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"pl_PL", 0x0415},
    {"rm_CH", 0x0417}, {"ro_RO", 0x0418}, {"ru_RU", 0x0419}, {"sk_SK", 0x041B}, {"sq_AL", 0x041C},
    {"th_TH", 0x041E}, {"tr_TR", 0x041F}, {"id_ID", 0x0421}, {"uk_UA", 0x0422}, {"be_BY", 0x0423},
    {"sl_SI", 0x0424}, {"et_EE", 0x0425}, {"lv_LV", 0x0426}, {"lt_LT", 0x0427}, {"tg_TJ", 0x0428},
    {"fa_IR", 0x0429}, {"vi_VN", 0x042A}, {"hy_AM", 0x042B}, {"eu_ES", 0x042D}, {"mk_MK", 0x042F},
    {"tn_ZA", 0x0432}, {"xh_ZA", 0x0434}, {"zu_ZA", 0x0435}, {"af_ZA", 0x0436}, {"ka_GE", 0x0437},
    {"fo_FO", 0x0438}, {"hi_IN", 0x0439}, {"mt_MT", 0x043A}, {"kk_KZ", 0x043F}, {"ky_KG", 0x0440},
    {"sw_KE", 0x0441}, {"tk_TM", 0x0442}, {"tt_RU", 0x0444}, {"bn_IN", 0x0445}, {"pa_IN", 0x0446},
    {"gu_IN", 0x0447}, {"or_IN", 0x0448}, {"ta_IN", 0x0449}, {"te_IN", 0x044A}, {"kn_IN", 0x044B},
    {"ml_IN", 0x044C}, {"as_IN", 0x044D}, {"mr_IN", 0x044E}, {"sa_IN", 0x044F}, {"cy_GB", 0x0452},
    {"km_KH", 0x0453}, {"lo_LA", 0x0454}, {"gl_ES", 0x0456}, {"kok_IN", 0x0457}, {"syr_SY", 0x045A},
    {"si_LK", 0x045B}, {"am_ET", 0x045E}, {"ne_NP", 0x0461}, {"fy_NL", 0x0462}, {"ps_AF", 0x0463},
    {"fil_PH", 0x0464}, {"dv_MV", 0x0465}, {"ha_NG", 0x0468}, {"yo_NG", 0x046A}, {"nso_ZA", 0x046C},
    {"ba_RU", 0x046D}, {"lb_LU", 0x046E}, {"kl_GL", 0x046F}, {"ig_NG", 0x0470}, {"ii_CN", 0x0478},
    {"arn_CL", 0x047A}, {"moh_CA", 0x047C}, {"br_FR", 0x047E}, {"ug_CN", 0x0480}, {"mi_NZ", 0x0481},
    {"oc_FR", 0x0482}, {"co_FR", 0x0483}, {"gsw_FR", 0x0484}, {"sah_RU", 0x0485}, {"qut_GT", 0x0486},
    {"rw_RW", 0x0487}, {"wo_SN", 0x0488}, {"prs_AF", 0x048C},
};

constexpr LANGID kEnglishUnitedStates = 0x0409;

}  // namespace

namespace kelm::platform {

// Normalises the tag to the spelling of the tables, then looks up the language before the region,
// so that an unknown language ends in 0 whatever its region is.
LANGID LangIdFromTag(std::string_view tag) noexcept
{
    // The strings built inside may fail to allocate while this function is noexcept, hence the
    // wrapper around the whole body.
    return NoThrow<LANGID>(0, [&]() -> LANGID {
        // The code set must go before the separator is searched: in "ja.UTF-8" the first "-" is
        // the one in "UTF-8", and the language would come out as "ja.utf". Without "." or "@" the
        // position is npos and the tag stays whole.
        tag = tag.substr(0, tag.find_first_of(".@"));
        const size_t cut = tag.find_first_of("_-");
        const std::string language = AsciiLowerCase(tag.substr(0, cut));
        // Without a separator the region is empty; the test is needed because npos + 1 wraps to 0
        // and would make the whole tag the region. Everything after the first separator counts as
        // region, so "zh-Hant-TW" gives "HANT-TW", which matches no entry and ends as 0x0404.
        const std::string region = cut == std::string_view::npos ? std::string() : AsciiUpperCase(tag.substr(cut + 1));

        WORD primary = 0;
        for (const Language& known : kLanguages)
            if (language == known.code) primary = known.primary;
        // "C" and "POSIX" end here, as does an empty tag.
        if (primary == 0) return 0;
        // For a tag without a region this is "ja_", which equals no entry, so the language falls
        // through to its default form below.
        const std::string wanted = language + "_" + region;
        for (const Locale& known : kLocales)
            if (wanted == known.tag) return known.langId;
        // "pt" gives 1 shifted left by 10 plus 0x16, that is 0x0416, the same id as "pt_BR".
        return MAKELANGID(primary, SUBLANG_DEFAULT);
    });
}

}  // namespace kelm::platform

// Reads the environment on each call; the pointers from getenv are used at once and not kept.
LANGID GetUserDefaultLangID() noexcept
{
    // The order is the POSIX precedence for messages: LC_ALL overrides the category's own
    // variable, and LANG is the fallback.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, so LC_ALL="" lets the next one decide.
        if (!value || !*value) continue;
        const LANGID langId = kelm::platform::LangIdFromTag(value);
        // The first variable with a value settles the answer even when its language is unknown:
        // LC_ALL=C with LANG=ja_JP.UTF-8 gives 0x0409, not Japanese.
        return langId != 0 ? langId : kEnglishUnitedStates;
    }
    return kEnglishUnitedStates;
}
