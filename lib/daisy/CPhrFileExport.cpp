#include "lib/daisy/CPhrFileExport.h"

#include <cstring>

#include "platform/WinFile.h"

CPhrFileExport::CPhrFileExport() : m_pWriter(std::make_unique<CSmilFileWriter>()) {}

CPhrFileExport::~CPhrFileExport() { AbandonFiles(); }

int CPhrFileExport::OpenFile(LPCSTR workFolder, LPCSTR finalFolder, LPSTR nameOut, int number, int version)
{
    m_pWriter->Restart();
    m_pWriter->SetDaisyVersion(version);
    char workPath[MAX_PATH] = "";
    char finalPath[MAX_PATH] = "";
    char name[MAX_PATH] = "";
    m_pWriter->GetSmilFileName(finalFolder, number, finalPath, name);
    if (nameOut) std::strcpy(nameOut, name);
    if (!kelm::daisy::ExportWorkPath(workFolder, finalFolder, name, workPath) || !m_file.Create(workPath, finalPath))
        return -1;
    m_dwLastElementOffset = 0;
    return 0;
}

void CPhrFileExport::FillSectionInformation(CSectionInformation* section, const IPA_TITLE_INFO* titleInfo,
                                            const IPA_HEADING_INFO* headingInfo)
{
    section->Init();
    if (headingInfo) {
        section->m_dwTotalElapsed = headingInfo->dwStartMills;
        section->m_dwTimeInThis = headingInfo->dwDuration;
        section->SetCaption(headingInfo->strCaption);
    }
    if (titleInfo) {
        section->SetGenerator(titleInfo->strGenerator);
        section->SetTitle(titleInfo->strTitle);
        section->SetIdentifier(titleInfo->strIdentifier);
        section->SetCharset(titleInfo->strCharset);
    }
}

int CPhrFileExport::WriteHead(const IPA_TITLE_INFO* titleInfo, const IPA_HEADING_INFO* headingInfo)
{
    if (!m_file.IsOpen()) return -61;
    CSectionInformation section;
    FillSectionInformation(&section, titleInfo, headingInfo);
    if (const int result = m_pWriter->CreateHead(m_file.Handle(), &section); result != 0) return result;
    return m_pWriter->CreateBodyHead(m_file.Handle(), &section);
}

int CPhrFileExport::WritePar(LPCSTR nccName, const CPhraseInfo* phrase, LPCSTR elementId, LPCSTR bookId)
{
    // Without an open file the par would wait in the buffer and land in the next file.
    if (!m_file.IsOpen() || !phrase) return -61;
    int result = -62;
    if (phrase->m_dwFlags & (PHRINFO_SECTION | PHRINFO_GROUP | PHRINFO_PAGE_NORMAL | PHRINFO_PAGE_FRONT |
                             PHRINFO_PAGE_SPECIAL | PHRINFO_OTHER_MARK))
        result = m_pWriter->CreatePar(m_file.Handle(), nccName, elementId, bookId);
    m_dwLastElementOffset = m_pWriter->GetElementOffset();
    return result;
}

int CPhrFileExport::WritePhrase(const CPhraseInfo* phrase)
{
    if (!m_file.IsOpen() || !phrase) return -61;
    int result = -62;
    if (phrase->m_dwFlags & PHRINFO_AUDIO)
        result = m_pWriter->CreateAudio(m_file.Handle(), phrase->GetFilePath(), phrase->m_dwClipBegin, phrase->m_dwClipEnd);
    else if (phrase->m_dwFlags & PHRINFO_ANCHOR_OPEN)
        result = m_pWriter->CreateLink(m_file.Handle(), phrase->GetFilePath(), 1);
    else if (phrase->m_dwFlags & PHRINFO_ANCHOR_CLOSE)
        result = m_pWriter->CreateLink(m_file.Handle(), nullptr, 0);
    m_dwLastElementOffset = m_pWriter->GetElementOffset();
    return result;
}

int CPhrFileExport::CloseFile()
{
    if (!m_file.IsOpen()) return 0;
    if (m_pWriter->CreateTail(m_file.Handle()) != 0) {
        m_file.Discard();  // an unfinished file never replaces a finished one
        return 0;
    }
    m_finished.emplace_back(m_file.WorkPath(), m_file.FinalPath());
    m_file.Close();
    return 1;
}

int CPhrFileExport::CommitFiles()
{
    bool committed = true;
    for (const auto& [work, final] : m_finished) {
        if (committed && kelm::daisy::CommitExportFile(work.c_str(), final.c_str()) != 0) continue;
        committed = false;
        if (!kelm::platform::IsSameFile(work.c_str(), final.c_str())) (void)DeleteFileA(work.c_str());
    }
    m_finished.clear();
    return committed ? 1 : 0;
}

void CPhrFileExport::AbandonFiles() noexcept
{
    m_file.Discard();
    for (const auto& [work, final] : m_finished)
        if (!kelm::platform::IsSameFile(work.c_str(), final.c_str())) (void)DeleteFileA(work.c_str());
    m_finished.clear();
}
