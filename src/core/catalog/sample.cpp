// The content of a first run's catalog: the default categories and the sample tools that fill the
// first view until a sync replaces them.
#include <fmt/format.h>

#include "core/catalog/catalog.h"

namespace tamsel::catalog {

// Orders 1 to 5 set the display order, and these five ids are exactly the Category values the
// sample tools below use. Renaming an id here without changing those rows would leave sample tools
// pointing at a category that does not exist.
std::vector<Category> defaultCategories() {
  return {
      {"image", "图片处理", "image", 1},
      {"file", "文件工具", "file", 2},
      {"dev", "开发工具", "code", 3},
      {"text", "文本处理", "text", 4},
      {"net", "网络工具", "net", 5},
  };
}

namespace {

// One row for each sample tool. `size` is display text that sampleTools turns into bytes, and
// `entry` becomes the tool's Launch.Entry. The remaining fields are copied unchanged onto the Tool
// fields with the same names.
struct SampleRow {
  const char* id;
  const char* name;
  const char* version;
  const char* category;
  const char* iconKind;
  const char* iconColor;
  const char* size;
  const char* entry;
  std::vector<std::string> tags;
  const char* desc;
};

}  // namespace

// Every tool gets its fields from its row plus the same fixed values: the author, a zip package
// with StripRoot, a single-instance launch and an explicit Visible. The rows' order is the order
// of the returned list.
std::vector<Tool> sampleTools() {
  const SampleRow rows[] = {
      {"png-viewer", "PNG 看图器", "1.2.0", "image", "image", "blue", "12.4MB", "PngViewer.exe",
       {"图片", "浏览", "PNG"}, "轻量 PNG 浏览工具，缩略图墙 + 大图预览，支持拖拽与快捷键翻页。"},
      {"img-mini", "图片压缩大师", "0.9.3", "image", "image", "purple", "38.1MB", "ImgMini.exe", {"压缩", "批量"},
       "批量压缩 PNG / JPEG / WebP，可调质量与尺寸，压缩率最高 80%。"},
      {"rename", "批量重命名", "2.1.0", "file", "file", "teal", "4.2MB", "Rename.exe", {"文件", "批量"},
       "规则化批量改名：序号、替换、正则、大小写，支持实时预览与撤销。"},
      {"hasher", "文件校验和", "1.0.1", "file", "file", "gray", "2.8MB", "Hasher.exe", {"校验", "哈希"},
       "计算 MD5 / SHA1 / SHA256，支持大文件分块读取与批量比对。"},
      {"jsonfmt", "JSON 格式化", "1.4.2", "dev", "code", "amber", "6.6MB", "JsonFmt.exe", {"JSON", "开发"},
       "JSON 美化、压缩、校验与路径查询，支持超大文件流式解析。"},
      {"picker", "屏幕取色器", "3.0.0", "image", "image", "pink", "1.9MB", "Picker.exe", {"取色", "设计"},
       "全局取色，HEX / RGB / HSL 一键复制，带历史记录面板。"},
      {"diff", "文本对比", "1.1.0", "text", "text", "coral", "5.3MB", "Diff.exe", {"对比", "文本"},
       "双栏文本与文件夹对比，高亮差异行，支持合并导出。"},
      {"portscan", "端口扫描器", "0.5.0", "net", "net", "green", "3.1MB", "PortScan.exe", {"网络", "扫描"},
       "快速扫描本机与局域网开放端口，识别常见服务与占用进程。"},
  };

  std::vector<Tool> tools;
  for (const auto& r : rows) {
    Tool t;
    t.ID = r.id;
    t.Name = r.name;
    t.Version = r.version;
    t.Category = r.category;
    t.Desc = r.desc;
    // The tool gets a present list, so the file writes it as an array and not as null.
    t.Tags = r.tags;
    t.IconKind = r.iconKind;
    t.IconColor = r.iconColor;
    t.Author = "Vexlo";
    // The URL is the download host, then the fixed directory, then "<id>-<version>.zip". For
    // example, "png-viewer" at "1.2.0" ends in ".../png-viewer-1.2.0.zip".
    t.Pkg.URL = fmt::format("https://{}/vexlo/{}-{}.zip", kSampleDownloadHost, r.id, r.version);
    // "12.4MB" becomes 12.4 × 1048576 = 13002342.4, which truncates to 13002342 bytes.
    t.Pkg.Size = parseSize(r.size);
    t.Pkg.Archive = "zip";
    t.Pkg.StripRoot = true;
    t.Launch.Entry = r.entry;
    t.Launch.SingleInstance = true;
    // Set explicitly, so the file carries true and not null. IsVisible gives the same answer
    // either way.
    t.Visible = true;
    tools.push_back(std::move(t));
  }
  return tools;
}

}  // namespace tamsel::catalog
