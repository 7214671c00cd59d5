// libiscsi's own decoding of SCSI replies, as a judge for the disc layer's decoders: the
// same reply bytes go through scsi_datain_unmarshall. Test code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::testing {

struct JudgedInquiry {
    int deviceType = 0;
    int removable = 0;
    std::string vendor, product, revision;  ///< as libiscsi gives them (blank-padded, no NUL)
};

struct JudgedTocEntry {
    int adr = 0, control = 0, track = 0;
    uint32_t lba = 0;
};

struct JudgedToc {
    int first = 0, last = 0;
    std::vector<JudgedTocEntry> entries;
};

/// Empty when libiscsi decodes here, else why not (tests skip with it).
std::string LibiscsiJudgeMissing();
/// Standard INQUIRY data of `allocation` bytes asked; false when libiscsi refuses it.
bool JudgeInquiry(const std::vector<uint8_t>& reply, int allocation, JudgedInquiry* judged);
/// READ TOC format 0 (LBA) of `allocation` bytes asked.
bool JudgeToc(const std::vector<uint8_t>& reply, int allocation, JudgedToc* judged);

}  // namespace kelm::testing
