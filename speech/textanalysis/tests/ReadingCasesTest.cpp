// Sentences of ordinary prose whose readings must come out exactly, through the conversion
// with the generated basic dictionary: noun suffixes after a noun, the particles は へ を
// after a word that a longer kana word would swallow, long marks kept, and numbers with
// counters, spaces, signs and ranges. The suffix and particle rows are MeCab's readings
// over the Open JTalk dictionary, and the test asks MeCab too; MeCab reads no digits, nor a
// long mark it cuts off a word it does not know (レ ーター), so the number and long-mark
// rows are as a reader says them.
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/tests/DictTestSupport.h"
#include "speech/textanalysis/tools/SentenceReader.h"

namespace kelm::speech {
namespace {

using dicttest::Sjis;

// The kana of a reading string (half-width katakana and voicing marks), its marks and
// spaces dropped.
std::string PlainKana(std::string_view reading)
{
    std::string kana;
    for (const char c : reading) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0xA6 && b <= 0xDF) kana += c;
    }
    return kana;
}

// MeCab's pronunciation of a sentence (UTF-8), its tokens' pronunciations joined and made
// half-width (CP932) the way the character reader does; empty when MeCab cannot be run.
std::string MeCabKana(const std::string& utf8)
{
    const kelm::testing::TempDir dir;
    const std::string input = dir.File("in.txt");
    kelm::testing::WriteFileBytes(input, utf8 + "\n");
    const kelm::testing::CommandResult result = kelm::testing::RunCommand(
        "mecab -d " + kelm::testing::ShellQuote(KELM_MECAB_DIR) + " -F '%f[8]' -E '\\n' " + kelm::testing::ShellQuote(input));
    if (result.exitCode != 0) return "";
    const std::string line = Sjis(result.output.substr(0, result.output.find('\n')));
    std::string half;
    for (int at = 0; at < static_cast<int>(line.size());) {
        int charClass = 0;
        int taken = 1;
        char form[kHalfWidthBytesMax] = {};
        ReadCharacter(line.data() + at, static_cast<int>(line.size()) - at, &charClass, form, &taken);
        half += form;
        at += taken;
    }
    return PlainKana(half);
}

class ReadingCasesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(KELM_BASIC_DICT_MISSING).size() != 0) GTEST_SKIP() << KELM_BASIC_DICT_MISSING;
        std::string error;
        m_reader = MakeSentenceReader("convert", dicttest::DictPath("basic"), error);
        ASSERT_TRUE(m_reader) << error;
    }

    const kelm::testing::TempDir m_runtime;
    const kelm::testing::ScopedEnvironment m_environment{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
    std::unique_ptr<SentenceReader> m_reader;
};

TEST_F(ReadingCasesTest, SuffixesParticlesAndNumbersReadExactly)
{
    struct Case {
        const char* sentence;
        const char* kana;  // the reading's kana, half-width
        bool mecab;        // MeCab reads it so too
    };
    const Case cases[] = {
        // Noun suffixes after a noun (名 中 版 値 時 体), and a compound noun kept whole.
        {"ファイル名を変更する。", "ﾌｧｲﾙﾒｰｦﾍﾝｺｰｽﾙ", true},
        {"ユーザー名とパスワード", "ﾕｰｻﾞｰﾒｰﾄﾊﾟｽﾜｰﾄﾞ", true},
        {"更新中にエラーが発生した。", "ｺｰｼﾝﾁｭｰﾆｴﾗｰｶﾞﾊｯｾｰｼﾀ", true},
        {"作業中のデータは失われません。", "ｻｷﾞｮｰﾁｭｰﾉﾃﾞｰﾀﾜｳｼﾅﾜﾚﾏｾﾝ", true},
        {"日本語版の説明書", "ﾆﾎﾝｺﾞﾊﾞﾝﾉｾﾂﾒｰｼｮ", true},
        // After a number with its counter a suffix follows as after a noun (ﾊﾞﾝ, ﾀﾞﾏ), but
        // not after a bare numeral (第二版 ﾊﾝ), nor where a longer word is there (前後).
        {"三十二ビット版の提供", "ｻﾝｼﾞｭｰﾆﾋﾞｯﾄﾊﾞﾝﾉﾃｰｷｮｰ", true},
        {"64ビット版を使う。", "ﾛｸｼﾞｭｰﾖﾝﾋﾞｯﾄﾊﾞﾝｦﾂｶｳ", false},
        {"百円玉を持つ。", "ﾋｬｸｴﾝﾀﾞﾏｦﾓﾂ", true},
        {"第二版が出た。", "ﾀﾞｲﾆﾊﾝｶﾞﾃﾞﾀ", true},
        {"改訂版を読む。", "ｶｲﾃｰﾊﾞﾝｦﾖﾑ", true},
        {"新版を買う。", "ｼﾝﾊﾟﾝｦｶｳ", true},
        {"二十度前後に保つ。", "ﾆｼﾞｭｰﾄﾞｾﾞﾝｺﾞﾆﾀﾓﾂ", true},
        {"設定値を確認した。", "ｾｯﾃｰﾁｦｶｸﾆﾝｼﾀ", true},
        {"平均値を見る。", "ﾍｰｷﾝﾁｦﾐﾙ", true},
        {"起動時に読み込む。", "ｷﾄﾞｰｼﾞﾆﾖﾐｺﾑ", true},
        {"構造体のメンバー", "ｺｰｿﾞｰﾀｲﾉﾒﾝﾊﾞｰ", true},
        {"戻り値を返す。", "ﾓﾄﾞﾘﾁｦｶｴｽ", true},  // after a verb's continuative serving as a noun
        {"停電時には切り替わる。", "ﾃｰﾃﾞﾝｼﾞﾆﾜｷﾘｶﾜﾙ", true},  // not the adverb 時には
        {"時には休む。", "ﾄｷﾆﾜﾔｽﾑ", true},
        // A suffix before または, まで (not 店 ﾐｾ, 中 ﾅｶ), and suffixes spelled as a verb's form.
        {"販売店またはサポート窓口へ連絡する。", "ﾊﾝﾊﾞｲﾃﾝﾏﾀﾜｻﾎﾟｰﾄﾏﾄﾞｸﾞﾁｴﾚﾝﾗｸｽﾙ", true},
        {"使用中まではそのままにする。", "ｼﾖｰﾁｭｰﾏﾃﾞﾜｿﾉﾏﾏﾆｽﾙ", true},
        {"長い時間使っていない。", "ﾅｶﾞｲｼﾞｶﾝﾂｶｯﾃｲﾅｲ", true},  // って is the verb's, 使 no suffix
        {"外付けのドライブを使う。", "ｿﾄｽﾞｹﾉﾄﾞﾗｲﾌﾞｦﾂｶｳ", true},
        {"名前付きの変数", "ﾅﾏｴﾂｷﾉﾍﾝｽｰ", true},
        // 間 alone after kana is ｱｲﾀﾞ; after a counter or a noun ｶﾝ.
        {"会議の間は席を外す。", "ｶｲｷﾞﾉｱｲﾀﾞﾜｾｷｦﾊｽﾞｽ", true},
        {"待っている間に終わる。", "ﾏｯﾃｲﾙｱｲﾀﾞﾆｵﾜﾙ", true},
        {"長い間使っていない。", "ﾅｶﾞｲｱｲﾀﾞﾂｶｯﾃｲﾅｲ", true},
        {"一年間の記録", "ｲﾁﾈﾝｶﾝﾉｷﾛｸ", true},
        {"東京大阪間の距離", "ﾄｰｷｮｰｵｰｻｶｶﾝﾉｷｮﾘ", true},
        // 行 is a line of text: the counter ｷﾞｮｰ after a number (not ｺｰ), the noun ｷﾞｮｰ alone
        // (MeCab the literary ｸﾀﾞﾘ) and in 各行 数行 行末, 一行目 and 一行ずつ count lines, but
        // a party of travellers stays ｲｯｺｰ; the verbs and the other compounds keep their readings.
        {"三行目を削除します。", "ｻﾝｷﾞｮｰﾒｦｻｸｼﾞｮｼﾏｽ", true},
        {"10行目を見る。", "ｼﾞｭｰｷﾞｮｰﾒｦﾐﾙ", false},
        {"何行あるか数える。", "ﾅﾝｷﾞｮｰｱﾙｶｶｿﾞｴﾙ", true},
        {"次の行を読みます。", "ﾂｷﾞﾉｷﾞｮｰｦﾖﾐﾏｽ", false},
        {"行の先頭に戻る。", "ｷﾞｮｰﾉｾﾝﾄｰﾆﾓﾄﾞﾙ", false},
        {"各行を読む。", "ｶｸｷﾞｮｰｦﾖﾑ", false},
        {"数行を追加する。", "ｽｰｷﾞｮｰｦﾂｲｶｽﾙ", false},
        {"行末に置く。", "ｷﾞｮｰﾏﾂﾆｵｸ", false},
        {"一行目を読む。", "ｲﾁｷﾞｮｰﾒｦﾖﾑ", false},      // MeCab the noun 一行 ｲｯｺｰ
        {"一行ずつ読む。", "ｲﾁｷﾞｮｰｽﾞﾂﾖﾑ", false},
        {"旅の一行", "ﾀﾋﾞﾉｲｯｺｰ", true},
        {"三回まで再試行します。", "ｻﾝｶｲﾏﾃﾞｻｲｼｺｰｼﾏｽ", true},  // not 再試 and 行
        {"会議を行う。", "ｶｲｷﾞｦｵｺﾅｳ", true},
        {"学校へ行って勉強した。", "ｶﾞｯｺｰｴｲｯﾃﾍﾞﾝｷｮｰｼﾀ", true},
        {"駅に行く。", "ｴｷﾆｲｸ", true},
        {"銀行で旅行の代金を払う。", "ｷﾞﾝｺｰﾃﾞﾘｮｺｰﾉﾀﾞｲｷﾝｦﾊﾗｳ", true},
        {"行政の手続きを実行する。", "ｷﾞｮｰｾｰﾉﾃﾂｽﾞｷｦｼﾞｯｺｰｽﾙ", true},
        {"改行を入れて行動する。", "ｶｲｷﾞｮｰｦｲﾚﾃｺｰﾄﾞｰｽﾙ", true},
        // The common noun MeCab reads alone before an adjectival noun of another sound (端
        // ﾊｼﾀ); one of the same sound keeps its endings.
        {"端をそろえる。", "ﾊｼｦｿﾛｴﾙ", true},
        {"急に止まった。", "ｷｭｰﾆﾄﾏｯﾀ", true},
        {"会議中に離席した。", "ｶｲｷﾞﾁｭｰﾆﾘｾｷｼﾀ", true},
        {"ファイルから異音がする。", "ﾌｧｲﾙｶﾗｲｵﾝｶﾞｽﾙ", false},  // MeCab 異 as a prefix and 音 ｵﾄ
        // ○ used as a mark is ﾏﾙ (◯ too, which MeCab cannot read); inside a number a zero.
        {"○を付ける。", "ﾏﾙｦﾂｹﾙ", true},
        {"表の中の○は", "ﾋｮｰﾉﾅｶﾉﾏﾙﾜ", true},
        {"○○さんに渡す。", "ﾏﾙﾏﾙｻﾝﾆﾜﾀｽ", false},
        {"◯の付いた日", "ﾏﾙﾉﾂｲﾀﾋ", false},
        {"二○二五年の春", "ﾆｾﾝﾆｼﾞｭｰｺﾞﾈﾝﾉﾊﾙ", false},
        {"○・五ミリ", "ﾚｲﾃﾝｺﾞｰﾐﾘ", false},
        // × the mark ﾊﾞﾂ (MeCab ｶｹﾙ), but ｶｹﾙ right after a noun or a number.
        {"○×で答える。", "ﾏﾙﾊﾞﾂﾃﾞｺﾀｴﾙ", true},
        {"誤りには×を付ける。", "ｱﾔﾏﾘﾆﾜﾊﾞﾂｦﾂｹﾙ", false},
        {"数量×単価", "ｽｰﾘｮｰｶｹﾙﾀﾝｶ", true},
        {"画面は1920×1080です。", "ｶﾞﾒﾝﾜｾﾝｷｭｰﾋｬｸﾆｼﾞｭｰｶｹﾙｾﾝﾊﾁｼﾞｭｰﾃﾞｽ", false},
        {"処理時間が短い。", "ｼｮﾘｼﾞｶﾝｶﾞﾐｼﾞｶｲ", true},
        {"値下がりが続いた。", "ﾈｻｶﾞﾘｶﾞﾂｽﾞｲﾀ", true},  // not the noun 続い ｿｸｲ
        {"少し食べた。", "ｽｺｼﾀﾍﾞﾀ", true},             // not the classical adjective 少し
        {"朝から雨だ。", "ｱｻｶﾗｱﾒﾀﾞ", true},            // not 朝か (朝霞) and ら
        {"光は速い。", "ﾋｶﾘﾜﾊﾔｲ", true},              // not 光は (光波)
        {"結果が出ている。", "ｹｯｶｶﾞﾃﾞﾃｲﾙ", true},        // not the noun 出てい (出廷)
        {"優勝を目指して努力する。", "ﾕｰｼｮｰｦﾒｻﾞｼﾃﾄﾞﾘｮｸｽﾙ", true},  // not the suru-noun 目指 ﾓｸｼ
        {"遅くまで話しました。", "ｵｿｸﾏﾃﾞﾊﾅｼﾏｼﾀ", true},  // not the suru-noun 話 and します
        {"数が多い。", "ｶｽﾞｶﾞｵｰｲ", true},                // the noun before the numeral
        {"その数は少ない。", "ｿﾉｶｽﾞﾜｽｸﾅｲ", true},
        {"数回試した。", "ｽｰｶｲﾀﾒｼﾀ", true},              // the numeral before a kanji
        // A counter after a numeral word is the counter, not the noun (人 ﾋﾄ, 年 ﾄｼ, 日 ﾋ) nor
        // the days of the month (日 ｶ).
        {"数人が集まった。", "ｽｰﾆﾝｶﾞｱﾂﾏｯﾀ", true},
        {"数年が過ぎた。", "ｽｰﾈﾝｶﾞｽｷﾞﾀ", true},
        {"完成まで数日かかる。", "ｶﾝｾｰﾏﾃﾞｽｰﾆﾁｶｶﾙ", true},
        {"数枚の写真", "ｽｰﾏｲﾉｼｬｼﾝ", true},
        {"何年も前の話だ。", "ﾅﾝﾈﾝﾓﾏｴﾉﾊﾅｼﾀﾞ", true},
        // Words the generated dictionary gets from MeCab's reading of the word alone, keeps
        // though the word list's cost would cut them, or leaves out for the verb they hide.
        {"令和二年の春に完成した。", "ﾚｰﾜﾆﾈﾝﾉﾊﾙﾆｶﾝｾｰｼﾀ", true},
        {"平成三十年の夏は暑かった。", "ﾍｰｾｰｻﾝｼﾞｭｰﾈﾝﾉﾅﾂﾜｱﾂｶｯﾀ", true},
        {"元日は休みです。", "ｶﾞﾝｼﾞﾂﾜﾔｽﾐﾃﾞｽ", true},
        {"参加者は何人ですか。", "ｻﾝｶｼｬﾜﾅﾝﾆﾝﾃﾞｽｶ", true},  // not ﾅﾆﾋﾞﾄ
        {"数人目の応募者", "ｽｰﾆﾝﾒﾉｵｰﾎﾞｼｬ", true},          // not the noun 人目 ﾋﾄﾒ
        {"月の重力は小さい。", "ﾂｷﾉｼﾞｭｰﾘｮｸﾜﾁｰｻｲ", true},    // not the suffix's ｶﾞﾂ
        {"肥料は月に一度与える。", "ﾋﾘｮｰﾜﾂｷﾆｲﾁﾄﾞｱﾀｴﾙ", true},
        {"後から追加できます。", "ｱﾄｶﾗﾂｲｶﾃﾞｷﾏｽ", true},    // not the suffix's ｺﾞ
        {"土の表面が乾いた。", "ﾂﾁﾉﾋｮｰﾒﾝｶﾞｶﾜｲﾀ", true},
        {"延長の末に決着した。", "ｴﾝﾁｮｰﾉｽｴﾆｹｯﾁｬｸｼﾀ", true},
        {"五分おきに保存する。", "ｺﾞﾌﾝｵｷﾆﾎｿﾞﾝｽﾙ", true},    // minutes, not the tenths ｺﾞﾌﾞ
        {"燃えるごみは月曜日に出す。", "ﾓｴﾙｺﾞﾐﾜｹﾞﾂﾖｰﾋﾞﾆﾀﾞｽ", true},
        {"すき間を埋める。", "ｽｷﾏｦｳﾒﾙ", true},
        {"住所を書きます。", "ｼﾞｭｰｼｮｦｶｷﾏｽ", true},        // not the noun 書き ｶﾞｷ
        {"養分を作ります。", "ﾖｰﾌﾞﾝｦﾂｸﾘﾏｽ", true},        // not the noun 作り ｽﾞｸﾘ
        {"互いに退け合います。", "ﾀｶﾞｲﾆｼﾘｿﾞｹｱｲﾏｽ", true},  // not the suru-noun 合い ｺﾞｰｲ
        {"レンズが汚れている。", "ﾚﾝｽﾞｶﾞﾖｺﾞﾚﾃｲﾙ", true},    // the stem the noun 汚れ sounds as
        {"睡眠は欠かせません。", "ｽｲﾐﾝﾜｶｶｾﾏｾﾝ", true},    // not 欠か ｹｯｶ (欠課)
        {"前の月より増えた。", "ﾏｴﾉﾂｷﾖﾘﾌｴﾀ", true},        // not 月よ (月夜)
        {"三割引きの値札", "ｻﾝﾜﾘﾋﾞｷﾉﾈﾌﾀﾞ", true},
        {"駅に着いた。", "ｴｷﾆﾂｲﾀ", true},                  // not the noun 着い ﾁｬｸｲ (着衣)
        {"驚いた顔", "ｵﾄﾞﾛｲﾀｶｵ", true},                    // not 驚い ｷｮｰｲ (驚異)
        // Not the nouns 行こう ｷﾞｮｰｺｰ (行幸) and 試そう ｼｿｰ; MeCab spells the volitional's
        // long vowel ｳ (ｲｺｳ), the same sound.
        {"行こうと思った。", "ｲｺｰﾄｵﾓｯﾀ", false},
        {"もう一度試そう。", "ﾓｰｲﾁﾄﾞﾀﾒｿｰ", false},
        {"水をやってください。", "ﾐｽﾞｦﾔｯﾃｸﾀﾞｻｲ", true},    // not the copula's やっ, nor やってく
        {"資料を持ってくる。", "ｼﾘｮｰｦﾓｯﾃｸﾙ", true},
        {"あっ、雨だ。", "ｱｯｱﾒﾀﾞ", true},
        {"海上に達する見込み", "ｶｲｼﾞｮｰﾆﾀｯｽﾙﾐｺﾐ", true},  // a verb in する, not 達 ﾀﾁ and する
        {"読むに値する本", "ﾖﾑﾆｱﾀｲｽﾙﾎﾝ", true},
        {"結果を表します。", "ｹｯｶｦｱﾗﾜｼﾏｽ", true},          // 表す, not 表する
        {"主な変更点", "ｵﾓﾅﾍﾝｺｰﾃﾝ", true},                 // not the noun 主 ｱﾙｼﾞ
        {"けが人はいない。", "ｹｶﾞﾆﾝﾜｲﾅｲ", true},
        {"一番上の段", "ｲﾁﾊﾞﾝｳｴﾉﾀﾞﾝ", true},              // not the suffix 上 ｼﾞｮｰ
        {"データの集め方", "ﾃﾞｰﾀﾉｱﾂﾒｶﾀ", true},            // 方 after an ichidan continuative
        {"先頭行を消す。", "ｾﾝﾄｰｷﾞｮｰｦｹｽ", false},          // MeCab 行 ｸﾀﾞﾘ, the suffix was ｲｷ
        {"最終行まで読む。", "ｻｲｼｭｰｷﾞｮｰﾏﾃﾞﾖﾑ", false},
        {"百行を超える。", "ﾋｬｸｷﾞｮｰｦｺｴﾙ", false},          // MeCab the noun 百行 ﾋｬｯｺｰ
        // A rough count of two digits is one number, days counted (ﾆﾁ); a lone 2 is short
        // after "・" between numbers and before a unit the counters lack, long alone.
        {"荷物は二、三日で届く。", "ﾆﾓﾂﾜﾆｻﾝﾆﾁﾃﾞﾄﾄﾞｸ", true},
        {"二、三回試す。", "ﾆｻﾝｶｲﾀﾒｽ", true},
        {"四、五人が来た。", "ｼｺﾞﾆﾝｶﾞｷﾀ", false},
        {"三、四日かかる。", "ｻﾝﾖｯｶｶｶﾙ", false},
        {"バージョン三・二では", "ﾊﾞｰｼﾞｮﾝｻﾝﾆﾃﾞﾜ", true},
        {"最大で二テラバイト", "ｻｲﾀﾞｲﾃﾞﾆﾃﾗﾊﾞｲﾄ", true},
        {"答えは二", "ｺﾀｴﾜﾆｰ", false},
        {"次の行から読む。", "ﾂｷﾞﾉｷﾞｮｰｶﾗﾖﾑ", false},        // not 行か (irrealis, or 行かす's stem) and ら
        {"駅へ行かない。", "ｴｷｴｲｶﾅｲ", true},
        {"傘を持たずに出る。", "ｶｻｦﾓﾀｽﾞﾆﾃﾞﾙ", true},
        // は after a word, where a kana word would start there (はで, はな, はま, はら).
        {"ことはできる。", "ｺﾄﾜﾃﾞｷﾙ", true},
        {"手続きはできません。", "ﾃﾂｽﾞｷﾜﾃﾞｷﾏｾﾝ", true},
        {"保存することはできません。", "ﾎｿﾞﾝｽﾙｺﾄﾜﾃﾞｷﾏｾﾝ", true},  // after an ending closing with こと
        {"必要はありません。", "ﾋﾂﾖｰﾜｱﾘﾏｾﾝ", true},            // not the interjection はあ
        {"会議はいつですか。", "ｶｲｷﾞﾜｲﾂﾃﾞｽｶ", true},          // not はい
        {"行くはずです。", "ｲｸﾊｽﾞﾃﾞｽ", true},                  // はず whole after a verb
        {"故障ではありません。", "ｺｼｮｰﾃﾞﾜｱﾘﾏｾﾝ", true},        // after the particle で
        {"読んではいけない。", "ﾖﾝﾃﾞﾜｲｹﾅｲ", true},              // after an ending in で
        {"東京ではできる。", "ﾄｰｷｮｰﾃﾞﾜﾃﾞｷﾙ", true},            // not an ending running into 派手
        {"これではっきりした。", "ｺﾚﾃﾞﾊｯｷﾘｼﾀ", true},          // では gives up its は to はっきり
        // A one-kanji noun after a noun's ending is the noun, not a suffix (降雨 ｳ, 書店 ﾃﾝ, 文庫本 ﾎﾟﾝ).
        {"東京では雨だ。", "ﾄｰｷｮｰﾃﾞﾜｱﾒﾀﾞ", true},
        {"店では人が多い。", "ﾐｾﾃﾞﾜﾋﾄｶﾞｵｰｲ", true},
        {"静かに本を読む。", "ｼｽﾞｶﾆﾎﾝｦﾖﾑ", true},
        {"差はなかった。", "ｻﾜﾅｶｯﾀ", true},
        {"原因はまだ分からない。", "ｹﾞﾝｲﾝﾜﾏﾀﾞﾜｶﾗﾅｲ", true},
        {"充電中はランプが光る。", "ｼﾞｭｰﾃﾞﾝﾁｭｰﾜﾗﾝﾌﾟｶﾞﾋｶﾙ", true},
        // へ and を.
        {"会場へ向かう。", "ｶｲｼﾞｮｰｴﾑｶｳ", true},
        {"本を読む。", "ﾎﾝｦﾖﾑ", true},
        // A long mark stays with the mora before it: no cut between them, and one left after
        // a word still reads.
        {"レーターを使う。", "ﾚｰﾀｰｦﾂｶｳ", false},
        {"メリーポピンズ、リドーシャス。", "ﾒﾘｰﾎﾟﾋﾟﾝｽﾞﾘﾄﾞｰｼｬｽ", false},
        {"すごーい。", "ｽｺﾞｰｲ", false},
        // Numbers with counters (a space before one too), units, signs and ranges.
        {"1 つの例です。", "ﾋﾄﾂﾉﾚｰﾃﾞｽ", false},
        {"3つの方法", "ﾐｯﾂﾉﾎｰﾎｰ", false},
        {"３つの方法", "ﾐｯﾂﾉﾎｰﾎｰ", false},
        {"10 人が集まった。", "ｼﾞｭｰﾆﾝｶﾞｱﾂﾏｯﾀ", false},
        {"12月に開始する。", "ｼﾞｭｰﾆｶﾞﾂﾆｶｲｼｽﾙ", false},
        {"12です。", "ｼﾞｭｰﾆﾃﾞｽ", false},
        {"締め切りは12月14日です。", "ｼﾒｷﾘﾜｼﾞｭｰﾆｶﾞﾂｼﾞｭｰﾖｯｶﾃﾞｽ", false},  // the days' row: not ｼﾞｭｰﾖﾝﾆﾁ
        {"注文から3日以内に届く。", "ﾁｭｰﾓﾝｶﾗﾐｯｶｲﾅｲﾆﾄﾄﾞｸ", false},
        {"締め切りは20日です。", "ｼﾒｷﾘﾜﾊﾂｶﾃﾞｽ", false},
        {"3日間休む。", "ﾐｯｶｶﾝﾔｽﾑ", false},
        {"二十日間の旅", "ﾆｼﾞｭｰﾆﾁｶﾝﾉﾀﾋﾞ", true},  // twenty days counted: MeCab's, not ﾊﾂｶｶﾝ
        // Days in kanji numerals, where MeCab reads ｻﾝﾆﾁ, ｼﾞｭｰﾆﾁ (testdata/judged-readings.tsv);
        // words that only hold a day's kanji keep their own readings.
        {"三日前に手紙が届いた。", "ﾐｯｶﾏｴﾆﾃｶﾞﾐｶﾞﾄﾄﾞｲﾀ", false},
        {"来月の十日は日曜日だ。", "ﾗｲｹﾞﾂﾉﾄｰｶﾜﾆﾁﾖｰﾋﾞﾀﾞ", false},
        {"二十日までに返事をください。", "ﾊﾂｶﾏﾃﾞﾆﾍﾝｼﾞｦｸﾀﾞｻｲ", false},
        {"今日は四月一日です。", "ｷｮｰﾜｼｶﾞﾂﾂｲﾀﾁﾃﾞｽ", false},  // the first after a month: MeCab ｲﾁﾆﾁ
        {"4月1日に入社した。", "ｼｶﾞﾂﾂｲﾀﾁﾆﾆｭｰｼｬｼﾀ", false},
        {"1日に3回飲む。", "ｲﾁﾆﾁﾆｻﾝｶｲﾉﾑ", false},  // no month: one day's count
        {"一日中働いた。", "ｲﾁﾆﾁｼﾞｭｰﾊﾀﾗｲﾀ", true},
        {"同日に届いた。", "ﾄﾞｰｼﾞﾂﾆﾄﾄﾞｲﾀ", true},
        {"三日月が見える。", "ﾐｶｽﾞｷｶﾞﾐｴﾙ", true},
        {"一週間後に分かる。", "ｲﾁｼｭｰｶﾝｺﾞﾆﾜｶﾙ", true},  // a counter and 後: ｺﾞ, not ｱﾄ nor 後に ﾉﾁﾆ
        {"一年後に完成した。", "ｲﾁﾈﾝｺﾞﾆｶﾝｾｰｼﾀ", true},
        {"5分後に再開する。", "ｺﾞﾌﾝｺﾞﾆｻｲｶｲｽﾙ", false},
        {"三日後に届く。", "ﾐｯｶｺﾞﾆﾄﾄﾞｸ", false},
        // A day past the tenth is the number, not the word 三十日 ﾐｿｶ.
        {"三月三十日に届く。", "ｻﾝｶﾞﾂｻﾝｼﾞｭｰﾆﾁﾆﾄﾄﾞｸ", true},
        {"請求日から三十日以内です。", "ｾｰｷｭｰﾋﾞｶﾗｻﾝｼﾞｭｰﾆﾁｲﾅｲﾃﾞｽ", true},
        // Days and hours MeCab reads piece by piece (ｷｭｰﾆﾁ, ﾖﾝｼﾞｶﾝ, ｼﾞｭｰﾖﾝﾆﾁ; kakasi ｺｺﾉｶ, ｼｼﾞｶﾝ
        // and ｼﾞｭｰﾖﾝﾆﾁ): the readings the dates and counts have.
        {"二十九日から休む。", "ﾆｼﾞｭｰｸﾆﾁｶﾗﾔｽﾑ", false},
        {"約二十四時間かかる。", "ﾔｸﾆｼﾞｭｰﾖｼﾞｶﾝｶｶﾙ", false},
        {"十四日以内に届け出る。", "ｼﾞｭｰﾖｯｶｲﾅｲﾆﾄﾄﾞｹﾃﾞﾙ", false},
        // A kanji zero: ﾚｲ as MeCab, with the decimal point MeCab leaves out; a year in digits.
        {"〇時に始まる。", "ﾚｲｼﾞﾆﾊｼﾞﾏﾙ", false},
        {"濃度は〇・五パーセントだ。", "ﾉｰﾄﾞﾜﾚｲﾃﾝｺﾞｰﾊﾟｰｾﾝﾄﾀﾞ", false},
        {"二〇二五年の十月から", "ﾆｾﾝﾆｼﾞｭｰｺﾞﾈﾝﾉｼﾞｭｰｶﾞﾂｶﾗ", false},
        {"決勝は二対一だった。", "ｹｯｼｮｰﾜﾆﾀｲｲﾁﾀﾞｯﾀ", true},  // a score, not the pairs' ﾂｲ
        {"一対の像がある。", "ｲｯﾂｲﾉｿﾞｰｶﾞｱﾙ", true},
        {"105人", "ﾋｬｸｺﾞﾆﾝ", false},
        {"2です。", "ﾆｰﾃﾞｽ", false},
        {"1,500円です。", "ｾﾝｺﾞﾋｬｸｴﾝﾃﾞｽ", false},
        {"気温は-5℃でした。", "ｷｵﾝﾜﾏｲﾅｽｺﾞﾄﾞﾃﾞｼﾀ", false},
        {"気温は－5℃でした。", "ｷｵﾝﾜﾏｲﾅｽｺﾞﾄﾞﾃﾞｼﾀ", false},
        {"30℃の予想です。", "ｻﾝｼﾞｭｰﾄﾞﾉﾖｿｰﾃﾞｽ", false},
        {"3～5人で作業する。", "ｻﾝｶﾗｺﾞﾆﾝﾃﾞｻｷﾞｮｰｽﾙ", false},
        {"3-5", "ｻﾝｺﾞｰ", false},  // no minus after a number
        {"会議は 12 月に延期された。", "ｶｲｷﾞﾜｼﾞｭｰﾆｶﾞﾂﾆｴﾝｷｻﾚﾀ", false},
        {"椅子が 12 脚ある。", "ｲｽｶﾞｼﾞｭｰﾆｷｬｸｱﾙ", false},
        {"受付は9時～17時です。", "ｳｹﾂｹﾜｸｼﾞｶﾗｼﾞｭｰｼﾁｼﾞﾃﾞｽ", false},
        // Digits before a group or place kanji: one number, its counter after the last group.
        {"10万人が訪れた。", "ｼﾞｭｰﾏﾝﾆﾝｶﾞｵﾄｽﾞﾚﾀ", false},  // not 万人 ﾊﾞﾝﾆﾝ
        {"約1万枚を保存する。", "ﾔｸｲﾁﾏﾝﾏｲｦﾎｿﾞﾝｽﾙ", false},  // 枚 not lost
        {"3万2千人です。", "ｻﾝﾏﾝﾆｾﾝﾆﾝﾃﾞｽ", false},          // 2 not lengthened before 千
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(kelm::platform::Cp932ToUtf8(PlainKana(m_reader->Read(Sjis(c.sentence)))), c.kana);
        if (c.mecab && kelm::testing::HaveProgram("mecab")) {
            EXPECT_EQ(kelm::platform::Cp932ToUtf8(MeCabKana(c.sentence)), c.kana) << "MeCab reads it otherwise";
        }
    }
}

// A verb whose form the dictionary also holds as a noun or adverb (見直し, 渡し, 選び, 押して)
// is read as the verb where its endings go on: one accent phrase with the fall where a verb
// without such a noun has it (読んでください), not the noun, a stray てく, だ and さい. The
// noun stays where nothing but a particle follows.
TEST_F(ReadingCasesTest, AVerbsFormSpelledAsANounOrAdverbTakesItsEndings)
{
    const struct {
        const char* sentence;
        const char* reading;
    } cases[] = {
        {"文字を読んでください。", "ﾓ^ｼﾞ ｦ ﾖﾝﾃﾞｸﾀﾞ^ｻｲ ｡ "},  // the shape the others must match
        {"設定を確認してください。", "ｾｯﾃｰ ｦ ｶｸﾆﾝｼﾃｸﾀﾞ^ｻｲ ｡ "},
        {"設定を見直してください。", "ｾｯﾃｰ ｦ ﾐﾅｵｼﾃｸﾀﾞ^ｻｲ ｡ "},
        {"部長へ渡してください。", "ﾌﾞﾁｮｰ ｴ ﾜﾀｼﾃｸﾀﾞ^ｻｲ ｡ "},
        {"問題を直しました。", "ﾓﾝﾀﾞｲ ｦ ﾅｵｼﾏｼ^ﾀ｡ "},
        {"一覧から選びます。", "ｲﾁﾗﾝ ｶﾗ ｴﾗﾋﾞﾏ^ｽ｡ "},
        {"ボタンを押してください。", "ﾎﾞﾀﾝ ｦ ｵｼﾃｸﾀﾞ^ｻｲ ｡ "},  // not the adverb 押して
        {"練習を重ねています。", "ﾚﾝｼｭｰ ｦ ｶｻﾈﾃｲﾏ^ｽ ｡ "},
        {"見直しが必要です。", "ﾐﾅｵｼ ｶﾞ ﾋﾂﾖｰﾃﾞ^ｽ｡ "},
        {"選びの基準", "ｴﾗﾋﾞ ﾉ ｷｼﾞｭﾝ "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(kelm::platform::Cp932ToUtf8(m_reader->Read(Sjis(c.sentence))), c.reading);
    }
}

}  // namespace
}  // namespace kelm::speech
