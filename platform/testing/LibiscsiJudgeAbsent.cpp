/*
 * Defines the same functions without libiscsi: one gives the skip reason, the judges return false
 * and leave `judged` untouched.
 */
#include "platform/testing/LibiscsiJudge.h"

namespace kelm::testing {

std::string LibiscsiJudgeMissing() { return "libiscsi is not installed: no judge of the decoders"; }
bool JudgeInquiry(const std::vector<uint8_t>&, int, JudgedInquiry*) { return false; }
bool JudgeToc(const std::vector<uint8_t>&, int, JudgedToc*) { return false; }

}  // namespace kelm::testing
