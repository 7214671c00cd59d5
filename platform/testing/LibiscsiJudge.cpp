/*
 * Feeds the raw bytes of a SCSI reply to libiscsi and copies what it decodes into plain structs.
 * Each judge builds the command that would have asked for the reply, because libiscsi picks its
 * decoder from the task's command block. Unmarshall lends the bytes to that task, runs the judge's
 * lambda on the decoded structure and then frees the task.
 */
#include "platform/testing/LibiscsiJudge.h"

#include <cstring>

extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

namespace kelm::testing {

namespace {

// Runs libiscsi's unmarshalling of `reply` as the data-in of `task`.
template <class Body>
bool Unmarshall(scsi_task* task, const std::vector<uint8_t>& reply, Body body)
{
    if (!task) return false;
    // The task wants a writable pointer, so it gets a private copy that lives until the task is
    // freed.
    std::vector<uint8_t> data(reply);
    task->datain.data = data.data();
    task->datain.size = static_cast<int>(data.size());
    void* decoded = scsi_datain_unmarshall(task);
    // The decoded structure belongs to the task, so `body` must copy out all it needs before the
    // task is freed below.
    const bool ok = decoded && body(decoded);
    task->datain.data = nullptr;  // ours, not the task's to free
    task->datain.size = 0;
    scsi_free_scsi_task(task);
    return ok;
}

// Stops at the first NUL or at `width`, so a field that fills its whole width needs no terminator.
std::string Text(const char* text, size_t width) { return std::string(text, strnlen(text, width)); }

}  // namespace

std::string LibiscsiJudgeMissing() { return {}; }

bool JudgeInquiry(const std::vector<uint8_t>& reply, int allocation, JudgedInquiry* judged)
{
    return Unmarshall(scsi_cdb_inquiry(0, 0, allocation), reply, [&](void* decoded) {
        const auto* inquiry = static_cast<scsi_inquiry_standard*>(decoded);
        judged->deviceType = inquiry->device_type;
        judged->removable = inquiry->rmb;
        judged->vendor = Text(inquiry->vendor_identification, 8);
        judged->product = Text(inquiry->product_identification, 16);
        judged->revision = Text(inquiry->product_revision_level, 4);
        return true;
    });
}

bool JudgeToc(const std::vector<uint8_t>& reply, int allocation, JudgedToc* judged)
{
    return Unmarshall(scsi_cdb_readtoc(0, SCSI_READ_TOC, 0, static_cast<uint16_t>(allocation)), reply,
                      [&](void* decoded) {
                          const auto* list = static_cast<scsi_readtoc_list*>(decoded);
                          judged->first = list->first;
                          judged->last = list->last;
                          // Entries are appended in libiscsi's order; `judged->entries` is not
                          // cleared first.
                          for (int i = 0; i < list->num; ++i) {
                              const auto& toc = list->desc[i].desc.toc;
                              judged->entries.push_back({toc.adr, toc.control, toc.track, toc.lba});
                          }
                          return true;
                      });
}

}  // namespace kelm::testing
