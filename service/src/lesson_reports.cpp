/*
 * Builds the Markdown evaluation reports for lesson videos and classroom recordings, together with
 * text helpers for the upload handlers. Both reports take a MediaFacts and pass any client text
 * through cell or one_line before it enters the Markdown. Each report then writes fixed sections:
 * a facts table filled from MediaInfo, a paragraph that depends on the duration, the shared
 * observation_scale table and fixed advice. The video report also spreads five lesson stages over
 * the timeline with structure_table, while the audio report derives an average bitrate. Durations
 * and sizes are worded by duration_text and size_text from media_probe.
 */
#include "lesson_reports.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "text/white_space.h"

namespace lumora::service {

std::string trim_text(const std::string& s) {
  return std::string(trim_ascii_white_space_and_ideographic_space(s));
}

// Moves the cut back while s[cut] is a continuation byte (10xxxxxx), so a character that would be
// split is dropped whole. Example: "中文" is 6 bytes; with max_bytes 4, s[4] is a continuation byte
// and s[3] starts 文, so only the 3 bytes of 中 remain.
std::string utf8_prefix(const std::string& s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

// Keeps what follows the last slash or backslash, so "C:\a\课.pptx" becomes "课.pptx". Bytes below
// 0x20 and 0x7f are dropped, while bytes from 0x80 up (UTF-8) stay. The result is then trimmed and
// cut to 200 bytes on a character boundary.
std::string display_file_name(const std::string& name) {
  std::string base = name;
  auto slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  std::string out;
  for (unsigned char c : base)
    if (c >= 0x20 && c != 0x7f) out.push_back(static_cast<char>(c));
  return utf8_prefix(trim_text(out), 200);
}

// A dot at position 0 counts as no extension, so ".env" stays whole, while "a.b.pptx" becomes
// "a.b".
std::string file_stem(const std::string& name) {
  auto dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

namespace {

// Table cells: no line breaks or pipes from client text.
std::string cell(const std::string& s) {
  // Escaping the pipe keeps it from ending the cell and shifting the later columns, and a line
  // break would end the table row.
  std::string out;
  for (char c : s) {
    if (c == '|') out += "\\|";
    else if (c == '\n' || c == '\r') out += ' ';
    else out.push_back(c);
  }
  // An empty value becomes an em dash so the cell still shows something.
  return out.empty() ? "—" : out;
}

std::string one_line(const std::string& s) {
  std::string out;
  for (char c : s) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return out;
}

// "《title》" unless the title brings its own book-title marks.
std::string quoted_title(const std::string& t) {
  // Only the opening mark is searched for, so a title with 《 anywhere in it is left unwrapped.
  std::string s = one_line(t);
  return s.find("《") != std::string::npos ? s : "《" + s + "》";
}

// Rounds to whole seconds and leaves minutes uncapped: 2400 s gives "40:00" and 3725 s gives
// "62:05".
std::string mmss(double seconds) {
  long t = std::lround(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld", t / 60, t % 60);
  return buf;
}

// The grade depends on the height alone; 1920 × 1080 is 全高清, and anything under 720 lines is 标清.
std::string resolution_text(const MediaInfo& i) {
  if (!i.width || !i.height) return "文件未记录";
  int h = *i.height;
  std::string grade = h >= 2160 ? "超高清" : h >= 1080 ? "全高清" : h >= 720 ? "高清" : "标清";
  return std::to_string(*i.width) + " × " + std::to_string(*i.height) + "（" + grade + "）";
}

std::string presence(const std::optional<bool>& v, const char* yes, const char* no) {
  if (!v) return "文件未说明";
  return *v ? yes : no;
}

const char* kNotice =
    "> 说明：本报告由本机的**本地规则评课模块**自动生成（规则引擎 + 评价模板），未调用 AI 大模型，"
    "也未识别画面、语音的具体内容。报告依据文件可测得的信息和小学科学课堂评价量表给出结构化的观课提示，"
    "供教研和课后反思时参考、补充。\n\n";

// Splits total by fixed shares that sum to 1.0, and each stage starts where the previous one
// ended. For 2400 s the rows run 00:00–04:00, 04:00–10:00, 10:00–26:00, 26:00–34:00 and
// 34:00–40:00.
void structure_table(std::ostringstream& md, double total) {
  struct Seg { const char* name; double share; const char* focus; };
  static const Seg segs[] = {
      {"情境导入", 0.10, "用生活现象或演示实验引出问题，激发兴趣"},
      {"提出问题与猜想", 0.15, "学生提出可探究的问题并说明猜想的依据"},
      {"实验探究", 0.40, "分组动手实验，控制变量，如实记录现象和数据"},
      {"交流研讨", 0.20, "展示记录，用证据解释现象，质疑与补充"},
      {"总结拓展", 0.15, "梳理概念，联系生活，布置课后观察任务"},
  };
  md << "| 环节 | 参考时段 | 观察重点 |\n| --- | --- | --- |\n";
  double t = 0;
  for (const Seg& s : segs) {
    double len = total * s.share;
    md << "| " << s.name << " | " << mmss(t) << " – " << mmss(t + len) << " | " << s.focus << " |\n";
    t += len;
  }
  md << "\n";
}

void observation_scale(std::ostringstream& md) {
  md << "| 维度 | 观察要点 | 评价 |\n| --- | --- | --- |\n"
        "| 科学观念 | 核心概念表述准确；概念从现象和证据中得出，而不是直接告知 | ☐ 达成 ☐ 部分达成 ☐ 待改进 |\n"
        "| 科学思维 | 引导学生比较、分类、推理；鼓励用证据说话、质疑不同观点 | ☐ 达成 ☐ 部分达成 ☐ 待改进 |\n"
        "| 探究实践 | 实验前有计划与分工，材料安全有序，记录规范，人人动手 | ☐ 达成 ☐ 部分达成 ☐ 待改进 |\n"
        "| 态度责任 | 尊重事实与他人意见，爱护实验材料，联系生活与环境 | ☐ 达成 ☐ 部分达成 ☐ 待改进 |\n\n";
}

}  // namespace

std::string video_evaluation_markdown(const MediaFacts& f) {
  const MediaInfo& i = f.info;
  // When duration_override is set it replaces the probed duration, both in the facts table and in
  // the structure section.
  std::optional<double> dur = f.duration_override ? f.duration_override : i.duration_sec;
  std::ostringstream md;
  md << "# " << quoted_title(f.title) << "评课报告\n\n" << kNotice;

  md << "## 一、视频概况\n\n| 项目 | 结果 |\n| --- | --- |\n";
  md << "| 文件名 | " << cell(f.filename) << " |\n";
  md << "| 视频格式 | " << cell(i.label.empty() ? "未识别" : i.label) << " |\n";
  md << "| 时长 | " << (dur ? duration_text(*dur) : std::string("文件未记录时长")) << " |\n";
  md << "| 画面分辨率 | " << resolution_text(i) << " |\n";
  md << "| 声音 | " << presence(i.has_audio, "有音轨", "未检测到音轨") << " |\n";
  md << "| 文件大小 | " << size_text(f.size) << " |\n\n";

  md << "## 二、课时结构参考\n\n";
  // The 40-minute default is used only when no duration is known; under 5 minutes no structure
  // table is written at all.
  double total = 40 * 60;
  if (!dur) {
    md << "视频文件没有记录时长，以下按 40 分钟的标准课时给出各环节的参考时段。\n\n";
    structure_table(md, total);
  } else if (*dur < 5 * 60) {
    md << "视频时长不足 5 分钟，更像是课堂片段或实验特写。片段适合聚焦单个环节（如实验操作或汇报交流）"
          "进行微格分析；整体评价请上传完整的课堂录像。\n\n";
  } else {
    total = *dur;
    // The minute count is rounded, so 1000 s is reported as 17 minutes.
    if (*dur < 30 * 60)
      md << "视频约 " << std::lround(*dur / 60) << " 分钟，短于一节标准课，可能是节选。以下按实际时长给出参考时段。\n\n";
    else if (*dur <= 50 * 60)
      md << "视频时长与一节标准课（40 分钟左右）相当。以下按实际时长给出各环节的参考时段，"
            "可对照录像检查实验探究是否留足时间。\n\n";
    else
      md << "视频时长超过 50 分钟，可能包含课前准备或课后延伸，观课时请先确定正式上课的起止时间。\n\n";
    structure_table(md, total);
  }

  md << "## 三、观察要点（小学科学课堂评价量表）\n\n";
  observation_scale(md);

  md << "## 四、改进建议\n\n";
  int n = 1;
  // Numbering continues from n, so the three fixed suggestions are numbered 1–3 when neither
  // recording note applies and up to 3–5 when both do.
  if (i.height && *i.height < 720)
    md << n++ << ". 画面分辨率较低（" << *i.width << " × " << *i.height
       << "），板书和实验细节可能看不清，建议以 720p 及以上录制，并把机位对准实验台。\n";
  // An unset has_audio means unknown, so only an explicit false adds this note.
  if (i.has_audio && !*i.has_audio)
    md << n++ << ". 未检测到声音轨道，师生对话无法回看，录制时请开启麦克风或使用领夹话筒。\n";
  md << n++ << ". 实验探究环节建议不少于课时的三分之一，让每个小组都有完整的“猜想—实验—记录—结论”过程。\n";
  md << n++ << ". 交流研讨时请学生先展示证据（记录表、现象照片）再下结论，教师追问“你是怎么知道的？”。\n";
  md << n++ << ". 课末用一个生活中的新情境检验概念迁移，并布置可在家完成的观察或小实验。\n";
  return md.str();
}

std::string audio_report_markdown(const MediaFacts& f) {
  const MediaInfo& i = f.info;
  std::ostringstream md;
  md << "# " << quoted_title(f.title) << "课堂录音评课报告\n\n"
     << "> 说明：这是**本地规则生成的评课报告**（本地规则引擎 + 评价模板），未接入 AI 语音识别，也未转写录音内容。"
        "报告依据录音文件可测得的信息和小学科学课堂评价模板生成，供课后反思参考。\n\n";

  md << "## 一、录音信息\n\n| 项目 | 结果 |\n| --- | --- |\n";
  std::string format = i.recognised() ? i.label : "未能识别的格式（已按原样保存）";
  // The codec is added only for WebM or Matroska and only when the label lacks it. For example,
  // label "WebM" with hint "Opus" gives "WebM，Opus 编码".
  if (!i.codec_hint.empty() && i.label.find(i.codec_hint) == std::string::npos &&
      (i.container == "webm" || i.container == "matroska"))
    format += "，" + i.codec_hint + " 编码";
  md << "| 实际格式 | " << cell(format) << " |\n";
  if (!f.declared_type.empty()) md << "| 上传时声明的类型 | " << cell(f.declared_type) << " |\n";
  md << "| 文件大小 | " << size_text(f.size) << " |\n";
  if (i.duration_sec) {
    md << "| 录音时长 | " << duration_text(*i.duration_sec) << " |\n";
    // Bytes × 8 / 1000 / seconds; a 6 000 000-byte recording of 300 s gives 160 kbps.
    double kbps = static_cast<double>(f.size) * 8 / 1000.0 / *i.duration_sec;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f kbps", kbps);
    md << "| 平均码率 | " << buf << " |\n";
  } else {
    md << "| 录音时长 | 容器未记录时长（浏览器边录边写的文件通常不写入总时长） |\n";
  }
  md << "\n";

  md << "## 二、时长分析\n\n";
  // The bands are: unknown, under 60 s, under 20 min, up to 50 min inclusive, and longer. A 1200 s
  // recording already counts as a full lesson here, while the video report uses 30 minutes as that
  // line.
  if (!i.duration_sec) {
    md << "无法从文件得知录音时长。请对照课表确认录音是否覆盖了整节课；如果录音中途停止，"
          "建议下次在课前检查麦克风并保持页面打开。\n\n";
  } else if (*i.duration_sec < 60) {
    md << "录音不足 1 分钟，内容过少，无法反映课堂全貌。这可能是误操作或麦克风中断，建议重新录制完整的一节课。\n\n";
  } else if (*i.duration_sec < 20 * 60) {
    md << "录音约 " << std::lround(*i.duration_sec / 60)
       << " 分钟，短于一节标准课，适合对单个环节（如导入或实验汇报）做片段反思。\n\n";
  } else if (*i.duration_sec <= 50 * 60) {
    md << "录音时长与一节标准课相当，可以按下面的模板回听关键环节。\n\n";
  } else {
    md << "录音超过 50 分钟，可能包含课间或课后内容，回听时请先定位正式上课的起止时间。\n\n";
  }

  md << "## 三、课堂评价模板\n\n";
  observation_scale(md);
  md << "回听时建议重点记录：\n\n"
        "- 教师提问的数量与类型（事实性问题 / 开放性问题），以及留给学生思考的等待时间；\n"
        "- 学生发言的人次与时长，是否有学生用实验证据支持自己的观点；\n"
        "- 实验前的安全提示与分工说明是否清楚；\n"
        "- 课末总结是否由学生参与完成。\n\n";

  md << "## 四、课后反思提示\n\n"
        "1. 本节课的核心概念学生是从哪个实验现象中得出的？证据是否充分？\n"
        "2. 哪一个环节学生讨论最热烈？哪一个环节出现了冷场，原因是什么？\n"
        "3. 下次上这节课，你会调整哪一个实验或提问？\n";
  return md.str();
}

}  // namespace lumora::service
