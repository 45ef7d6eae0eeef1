// The catalog document read and written without building a JSON tree: a whole catalog is decoded
// straight from the parser's events into the records, and written straight into text. Both follow
// exactly the rules of the tree-based forms in codec.cpp (the tests and the fuzzer compare them);
// they exist because a large catalog spends most of its time building and walking the tree.
#include <openssl/evp.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/catalog/codec.h"
#include "core/common/json_writer.h"
#include "core/common/text.h"

namespace tamsel::catalog {
namespace {

// ---- Reading ---------------------------------------------------------------------------------

enum class Kind { Root, Category, Tool, Pkg, Launch, Release, CategoryList, ToolList, StringList, Skip };

// Field numbers per record, in the records' declaration order.
constexpr std::string_view kRootFields[] = {"Version", "UpdatedAt", "Categories", "Tools", "Release"};
constexpr std::string_view kCategoryFields[] = {"ID", "Name", "Icon", "Order"};
constexpr std::string_view kToolFields[] = {"ID",       "Name",      "Version", "Category", "Desc",
                                            "Tags",     "Icon",      "IconKind", "IconColor", "Author",
                                            "Homepage", "Pkg",       "Launch",  "Visible"};
constexpr std::string_view kPkgFields[] = {"URL", "Size", "SHA256", "Archive", "StripRoot"};
constexpr std::string_view kLaunchFields[] = {"Kind",           "Entry",   "Args",    "WorkDir",   "RunAsAdmin",
                                              "SingleInstance", "RunPath", "RunName", "MatchName", "OpenDirPath"};
constexpr std::string_view kReleaseFields[] = {"Version", "URL",        "SHA256",  "Size",       "Notes",
                                               "Force",   "MinVersion", "Channel", "PublishedAt"};

template <size_t N>
int fieldIndex(const std::string_view (&names)[N], std::string_view key) {
  for (size_t i = 0; i < N; ++i) {
    if (equalFoldAscii(names[i], key)) return static_cast<int>(i);
  }
  return -1;
}

// One scalar value from the parser, typed as the JSON rules see it.
struct Scalar {
  enum Type { Null, Bool, Int, OtherNumber, String } type;
  bool b = false;
  int64_t i = 0;
  std::string* s = nullptr;
};

struct Frame {
  explicit Frame(Kind k) : kind(k) {}

  Kind kind;
  int field = -1;  // object frames: the field named by the last key, -1 for none
  Category* category = nullptr;
  Tool* tool = nullptr;
  PkgInfo* pkg = nullptr;
  Launch* launch = nullptr;
  Release* release = nullptr;
  // list frames: the list being built and where it goes once complete
  std::shared_ptr<std::vector<Category>> categories;
  std::shared_ptr<std::vector<Tool>> tools;
  std::vector<std::string> strings;
  CategoryList* categoriesOut = nullptr;
  ToolList* toolsOut = nullptr;
  std::optional<std::vector<std::string>>* stringsOut = nullptr;
};

void setText(const Scalar& v, std::string& out) {
  if (v.type == Scalar::String) out = std::move(*v.s);
}
void setBool(const Scalar& v, bool& out) {
  if (v.type == Scalar::Bool) out = v.b;
}
void setInt(const Scalar& v, int64_t& out) {
  if (v.type == Scalar::Int) out = v.i;
}

class CatalogReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit CatalogReader(int64_t missingVersion) { snap_.Version = missingVersion; }

  bool null() { return scalar({Scalar::Null}); }
  bool boolean(bool v) { return scalar({Scalar::Bool, v}); }
  bool number_integer(number_integer_t v) { return scalar({Scalar::Int, false, v}); }
  bool number_unsigned(number_unsigned_t v) {
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return scalar({Scalar::OtherNumber});
    return scalar({Scalar::Int, false, static_cast<int64_t>(v)});
  }
  bool number_float(number_float_t, const string_t&) { return scalar({Scalar::OtherNumber}); }
  bool string(string_t& v) { return scalar({Scalar::String, false, 0, &v}); }
  bool binary(binary_t&) { return scalar({Scalar::OtherNumber}); }

  bool key(string_t& k) {
    Frame& f = stack_.back();
    switch (f.kind) {
      case Kind::Root: f.field = fieldIndex(kRootFields, k); break;
      case Kind::Category: f.field = fieldIndex(kCategoryFields, k); break;
      case Kind::Tool: f.field = fieldIndex(kToolFields, k); break;
      case Kind::Pkg: f.field = fieldIndex(kPkgFields, k); break;
      case Kind::Launch: f.field = fieldIndex(kLaunchFields, k); break;
      case Kind::Release: f.field = fieldIndex(kReleaseFields, k); break;
      default: break;
    }
    return true;
  }

  bool start_object(std::size_t) {
    if (stack_.empty()) {
      rootIsObject_ = true;
      stack_.emplace_back(Kind::Root);
      return true;
    }
    Frame& f = stack_.back();
    Frame next{Kind::Skip};
    switch (f.kind) {
      case Kind::Root:
        if (f.field == 4) {
          if (!release_) release_.emplace();
          next = Frame(Kind::Release);
          next.release = &*release_;
        }
        break;
      case Kind::Tool:
        if (f.field == 11) {
          next = Frame(Kind::Pkg);
          next.pkg = &f.tool->Pkg;
        } else if (f.field == 12) {
          next = Frame(Kind::Launch);
          next.launch = &f.tool->Launch;
        }
        break;
      case Kind::CategoryList:
        next = Frame(Kind::Category);
        next.category = &f.categories->emplace_back();
        break;
      case Kind::ToolList:
        next = Frame(Kind::Tool);
        next.tool = &f.tools->emplace_back();
        break;
      default:
        placeholderElement(f);
        break;
    }
    f.field = -1;
    stack_.push_back(std::move(next));
    return true;
  }

  bool start_array(std::size_t) {
    if (stack_.empty()) {
      stack_.emplace_back(Kind::Skip);
      return true;
    }
    Frame& f = stack_.back();
    Frame next{Kind::Skip};
    if (f.kind == Kind::Root && f.field == 2) {
      next = Frame(Kind::CategoryList);
      next.categories = std::make_shared<std::vector<Category>>();
      next.categoriesOut = &snap_.Categories;
    } else if (f.kind == Kind::Root && f.field == 3) {
      next = Frame(Kind::ToolList);
      next.tools = std::make_shared<std::vector<Tool>>();
      next.toolsOut = &snap_.Tools;
    } else if (f.kind == Kind::Tool && f.field == 5) {
      next = Frame(Kind::StringList);
      next.stringsOut = &f.tool->Tags;
    } else if (f.kind == Kind::Launch && f.field == 2) {
      next = Frame(Kind::StringList);
      next.stringsOut = &f.launch->Args;
    } else {
      placeholderElement(f);
    }
    f.field = -1;
    stack_.push_back(std::move(next));
    return true;
  }

  bool end_object() { return pop(); }
  bool end_array() { return pop(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  Result<Snapshot> finish() {
    if (error_) return Error{*error_};
    if (!rootIsObject_) return Error{"JSON 文档不是对象"};
    if (release_) snap_.Release = std::make_shared<const Release>(std::move(*release_));
    return std::move(snap_);
  }

 private:
  // A container inside a list of records or texts still takes a place in that list, as an empty
  // record or text; its content is skipped.
  static void placeholderElement(Frame& f) {
    if (f.kind == Kind::CategoryList) f.categories->emplace_back();
    if (f.kind == Kind::ToolList) f.tools->emplace_back();
    if (f.kind == Kind::StringList) f.strings.emplace_back();
  }

  bool pop() {
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    if (done.categoriesOut) *done.categoriesOut = std::move(done.categories);
    if (done.toolsOut) *done.toolsOut = std::move(done.tools);
    if (done.stringsOut) *done.stringsOut = std::move(done.strings);
    return true;
  }

  bool scalar(const Scalar& v) {
    if (stack_.empty()) return true;  // a scalar document
    Frame& f = stack_.back();
    const int field = f.field;
    f.field = -1;
    switch (f.kind) {
      case Kind::Root:
        if (field == 0) setInt(v, snap_.Version);
        if (field == 1 && v.type == Scalar::String) {
          if (auto ts = Timestamp::parse(*v.s)) snap_.UpdatedAt = *ts;
        }
        break;
      case Kind::Category: {
        Category& c = *f.category;
        switch (field) {
          case 0: setText(v, c.ID); break;
          case 1: setText(v, c.Name); break;
          case 2: setText(v, c.Icon); break;
          case 3: setInt(v, c.Order); break;
        }
        break;
      }
      case Kind::Tool: {
        Tool& t = *f.tool;
        switch (field) {
          case 0: setText(v, t.ID); break;
          case 1: setText(v, t.Name); break;
          case 2: setText(v, t.Version); break;
          case 3: setText(v, t.Category); break;
          case 4: setText(v, t.Desc); break;
          case 6: setText(v, t.Icon); break;
          case 7: setText(v, t.IconKind); break;
          case 8: setText(v, t.IconColor); break;
          case 9: setText(v, t.Author); break;
          case 10: setText(v, t.Homepage); break;
          case 13:
            if (v.type == Scalar::Bool) t.Visible = v.b;
            break;
        }
        break;
      }
      case Kind::Pkg: {
        PkgInfo& p = *f.pkg;
        switch (field) {
          case 0: setText(v, p.URL); break;
          case 1: setInt(v, p.Size); break;
          case 2: setText(v, p.SHA256); break;
          case 3: setText(v, p.Archive); break;
          case 4: setBool(v, p.StripRoot); break;
        }
        break;
      }
      case Kind::Launch: {
        Launch& l = *f.launch;
        switch (field) {
          case 0: setText(v, l.Kind); break;
          case 1: setText(v, l.Entry); break;
          case 3: setText(v, l.WorkDir); break;
          case 4: setBool(v, l.RunAsAdmin); break;
          case 5: setBool(v, l.SingleInstance); break;
          case 6: setText(v, l.RunPath); break;
          case 7: setText(v, l.RunName); break;
          case 8: setText(v, l.MatchName); break;
          case 9: setText(v, l.OpenDirPath); break;
        }
        break;
      }
      case Kind::Release: {
        Release& r = *f.release;
        switch (field) {
          case 0: setText(v, r.Version); break;
          case 1: setText(v, r.URL); break;
          case 2: setText(v, r.SHA256); break;
          case 3: setInt(v, r.Size); break;
          case 4: setText(v, r.Notes); break;
          case 5: setBool(v, r.Force); break;
          case 6: setText(v, r.MinVersion); break;
          case 7: setText(v, r.Channel); break;
          case 8: setText(v, r.PublishedAt); break;
        }
        break;
      }
      case Kind::CategoryList: f.categories->emplace_back(); break;
      case Kind::ToolList: f.tools->emplace_back(); break;
      case Kind::StringList:
        f.strings.push_back(v.type == Scalar::String ? std::move(*v.s) : std::string());
        break;
      case Kind::Skip: break;
    }
    return true;
  }

  Snapshot snap_;
  std::optional<Release> release_;
  std::vector<Frame> stack_;
  bool rootIsObject_ = false;
  std::optional<std::string> error_;
};

// A strict JSON scanner that feeds the reader the same events as the library's parser, several
// times faster. It accepts only what the library accepts; anything it refuses is handed to the
// library, which then decides and words the error. Nesting is tracked on a heap stack, so depth
// costs no native stack.
class FastScanner {
 public:
  FastScanner(std::string_view text, CatalogReader& reader)
      : p_(text.data()), end_(text.data() + text.size()), r_(reader) {}

  bool run() {
    // A byte-order mark is skipped, as the library does.
    if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
        return false;
      p_ += 3;
    }
    std::vector<char> stack;  // '{' or '['
    for (;;) {
      // A value is expected here.
      ws();
      if (p_ == end_) return false;
      switch (*p_) {
        case '{':
          ++p_;
          r_.start_object(std::size_t(-1));
          ws();
          if (p_ != end_ && *p_ == '}') {
            ++p_;
            r_.end_object();
          } else {
            stack.push_back('{');
            if (!key()) return false;
            continue;
          }
          break;
        case '[':
          ++p_;
          r_.start_array(std::size_t(-1));
          ws();
          if (p_ != end_ && *p_ == ']') {
            ++p_;
            r_.end_array();
          } else {
            stack.push_back('[');
            continue;
          }
          break;
        default:
          if (!scalar()) return false;
      }
      // After a value: a separator, a closing bracket, or the end of the document.
      for (;;) {
        ws();
        if (stack.empty()) return p_ == end_;
        if (p_ == end_) return false;
        const char c = *p_++;
        if (c == ',') {
          if (stack.back() == '{' && !key()) return false;
          break;
        }
        if (c == (stack.back() == '{' ? '}' : ']')) {
          if (stack.back() == '{') {
            r_.end_object();
          } else {
            r_.end_array();
          }
          stack.pop_back();
          continue;
        }
        return false;
      }
    }
  }

 private:
  void ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool key() {
    ws();
    if (p_ == end_ || *p_ != '"' || !string()) return false;
    r_.key(scratch_);
    ws();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  bool scalar() {
    const char c = *p_;
    if (c == '"') {
      if (!string()) return false;
      r_.string(scratch_);
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    auto literal = [&](std::string_view word) {
      if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
      p_ += word.size();
      return true;
    };
    if (literal("true")) return r_.boolean(true);
    if (literal("false")) return r_.boolean(false);
    if (literal("null")) return r_.null();
    return false;
  }

  bool number() {
    const char* start = p_;
    auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
    if (*p_ == '-') ++p_;
    if (!digit()) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
      integer = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
      integer = false;
    }
    int64_t value = 0;
    if (integer) {
      auto [ptr, ec] = std::from_chars(start, p_, value);
      if (ec == std::errc() && ptr == p_) return r_.number_integer(value);
    }
    return r_.number_float(0.0, std::string());
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(char32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hexValue(p_[i]);
      if (v < 0) return false;
      out = out * 16 + static_cast<char32_t>(v);
    }
    p_ += 4;
    return true;
  }

  void appendUtf8(char32_t cp) {
    if (cp < 0x80) {
      scratch_.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      scratch_.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      scratch_.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      scratch_.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the well-formed UTF-8 sequence at p_ (no overlong forms, no surrogates, at most
  // U+10FFFF), or 0.
  size_t utf8Length() const {
    auto b = [&](ptrdiff_t k) { return static_cast<unsigned char>(p_[k]); };
    const unsigned char c0 = b(0);
    const ptrdiff_t left = end_ - p_;
    auto cont = [&](ptrdiff_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
    if (c0 >= 0xC2 && c0 <= 0xDF) return cont(1) ? 2 : 0;
    if (c0 >= 0xE0 && c0 <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c0 == 0xE0 && b(1) < 0xA0) return 0;
      if (c0 == 0xED && b(1) > 0x9F) return 0;
      return 3;
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (c0 == 0xF0 && b(1) < 0x90) return 0;
      if (c0 == 0xF4 && b(1) > 0x8F) return 0;
      return 4;
    }
    return 0;
  }

  // Reads the string at p_ (on its opening quote) into scratch_.
  bool string() {
    ++p_;
    scratch_.clear();
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      scratch_.append(run, p_);
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const size_t n = utf8Length();
        if (n == 0) return false;
        scratch_.append(p_, n);
        p_ += n;
        continue;
      }
      // An escape.
      if (++p_ == end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  const char* p_;
  const char* end_;
  CatalogReader& r_;
  std::string scratch_;
};

// ---- Writing ---------------------------------------------------------------------------------

void write(JsonTextWriter& w, const Category& c) {
  w.open('{');
  w.field("ID", c.ID);
  w.field("Name", c.Name);
  w.field("Icon", c.Icon);
  w.field("Order", c.Order);
  w.close('}');
}

void write(JsonTextWriter& w, const Tool& t) {
  w.open('{');
  writeToolFields(w, t);
  w.close('}');
}

template <class T>
void writeList(JsonTextWriter& w, std::string_view name, const std::shared_ptr<const std::vector<T>>& list) {
  w.key(name);
  if (!list) return w.null();
  w.open('[');
  for (const auto& item : *list) {
    w.element();
    write(w, item);
  }
  w.close(']');
}

}  // namespace

void writeToolFields(JsonTextWriter& w, const Tool& t) {
  w.field("ID", t.ID);
  w.field("Name", t.Name);
  w.field("Version", t.Version);
  w.field("Category", t.Category);
  w.field("Desc", t.Desc);
  w.field("Tags", t.Tags);
  w.field("Icon", t.Icon);
  w.field("IconKind", t.IconKind);
  w.field("IconColor", t.IconColor);
  w.field("Author", t.Author);
  w.field("Homepage", t.Homepage);
  w.key("Pkg");
  w.open('{');
  w.field("URL", t.Pkg.URL);
  w.field("Size", t.Pkg.Size);
  w.field("SHA256", t.Pkg.SHA256);
  w.field("Archive", t.Pkg.Archive);
  w.field("StripRoot", t.Pkg.StripRoot);
  w.close('}');
  w.key("Launch");
  w.open('{');
  w.field("Kind", t.Launch.Kind);
  w.field("Entry", t.Launch.Entry);
  w.field("Args", t.Launch.Args);
  w.field("WorkDir", t.Launch.WorkDir);
  w.field("RunAsAdmin", t.Launch.RunAsAdmin);
  w.field("SingleInstance", t.Launch.SingleInstance);
  w.field("RunPath", t.Launch.RunPath);
  w.field("RunName", t.Launch.RunName);
  w.field("MatchName", t.Launch.MatchName);
  w.field("OpenDirPath", t.Launch.OpenDirPath);
  w.close('}');
  w.key("Visible");
  if (t.Visible) {
    w.boolean(*t.Visible);
  } else {
    w.null();
  }
}

Result<Snapshot> parseCatalog(std::string_view text, int64_t missingVersion) {
  {
    CatalogReader reader(missingVersion);
    if (FastScanner(text, reader).run()) return reader.finish();
  }
  // Refused by the scanner: the library parser gives the verdict and the wording of the error.
  CatalogReader reader(missingVersion);
  try {
    Json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return reader.finish();
}

std::string serializeCatalog(const Snapshot& s) {
  JsonTextWriter w(true);
  // Roughly what a tool takes in the file, to spare most reallocations.
  w.out().reserve(1024 + s.toolCount() * 1200);
  w.open('{');
  w.field("Version", s.Version);
  w.field("UpdatedAt", s.UpdatedAt.text());
  writeList(w, "Categories", s.Categories);
  writeList(w, "Tools", s.Tools);
  w.key("Release");
  if (s.Release) {
    const Release& r = *s.Release;
    w.open('{');
    w.field("Version", r.Version);
    w.field("URL", r.URL);
    w.field("SHA256", r.SHA256);
    w.field("Size", r.Size);
    w.field("Notes", r.Notes);
    w.field("Force", r.Force);
    w.field("MinVersion", r.MinVersion);
    w.field("Channel", r.Channel);
    w.field("PublishedAt", r.PublishedAt);
    w.close('}');
  } else {
    w.null();
  }
  w.close('}');
  return w.take();
}

std::string catalogFingerprint(const Snapshot& s) {
  JsonTextWriter w(false);
  w.out().reserve(256 + s.toolCount() * 900);
  w.open('{');
  w.field("Version", s.Version);
  writeList(w, "Categories", s.Categories);
  writeList(w, "Tools", s.Tools);
  w.close('}');
  const std::string text = w.take();

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace tamsel::catalog
