// Whole-sentence readers: the ways of reading a sentence into a reading string that the
// agreement harness judges (quoread, tools/mora_agreement.py) and the read benchmark times.
// A new reader is one entry of SentenceReaderKinds(), added last: the last is the newest,
// the one whose figures must stay above testdata/agreement-floor.txt.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kelm::speech {

/// One way of reading sentences. An instance owns what it reads its dictionaries from and
/// serves one thread at a time.
class SentenceReader {
public:
    virtual ~SentenceReader() = default;
    /// The reading string of one CP932 sentence (no line end): CP932 half-width katakana
    /// with the marks of the reading string. Never fails; what it cannot read it leaves out.
    virtual std::string Read(std::string_view sentence) = 0;
};

/// A reader as the harness names it (quoread --reader NAME) and how to make it over a
/// folder holding the basic dictionary VC1.DIC (and KIGOU.DIC beside it). `make` returns
/// null with `error` set when the dictionaries cannot be read.
struct SentenceReaderKind {
    const char* name;
    std::unique_ptr<SentenceReader> (*make)(const std::string& dictFolder, std::string& error);
};

/// Every reader, oldest first.
std::span<const SentenceReaderKind> SentenceReaderKinds() noexcept;
/// The reader named `name` over `dictFolder`; null with `error` set for an unknown name or
/// dictionaries that cannot be read.
std::unique_ptr<SentenceReader> MakeSentenceReader(std::string_view name, const std::string& dictFolder, std::string& error);

/// The baseline: at each position the longest headword of VC1.DIC (at most 32 bytes) with
/// its first reading, else a kana (full-width, half-width or "ー") in half-width form, else
/// nothing.
std::unique_ptr<SentenceReader> MakeBaselineReader(const std::string& dictFolder, std::string& error);

/// The word reading rules: at each position WordLookup's reading of the word there, else
/// the character's half-width form. It opens the dictionary store of the process over
/// `dictFolder` and a user folder of its own (removed with it); it fails when another
/// process holds the store with other folders (give it its own XDG_RUNTIME_DIR).
std::unique_ptr<SentenceReader> MakeWordsReader(const std::string& dictFolder, std::string& error);

/// The words reader with the inflection matcher after each word: a stem takes its ending
/// and the auxiliaries after it, a noun the copula (same store and folders as above).
std::unique_ptr<SentenceReader> MakeInflectionReader(const std::string& dictFolder, std::string& error);

/// The inflection reader with the word search in place of the word reading rules: inline
/// tags, control words and numbers with their counters are read too, and what it does not
/// find by the fallback reading (kana runs with the katakana accent).
std::unique_ptr<SentenceReader> MakeNumbersReader(const std::string& dictFolder, std::string& error);

/// The sentence analysis (SentenceAnalysis.h): mode 1 with phrase joining over the sentence,
/// again from where each chunk stopped; the joined groups without their parentheses.
std::unique_ptr<SentenceReader> MakeAnalysisReader(const std::string& dictFolder, std::string& error);

/// The conversion (Conversion.h): the sentence conversion again on the rest until the
/// sentence is used up, the reading strings one after the other.
std::unique_ptr<SentenceReader> MakeConvertReader(const std::string& dictFolder, std::string& error);

}  // namespace kelm::speech
