// The catalog document read and written without building a JSON tree: a whole catalog is decoded
// straight from the JSON library's parser events into the records, and written straight into text
// (equal to dumpJson of the tree form in codec.cpp; the tests and the fuzzer compare them). A large
// catalog would otherwise spend most of its time building and walking the tree.
#include <fmt/format.h>
#include <openssl/evp.h>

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
//
// The JSON library's event parser feeds a small state machine that fills the records directly.
// Every field has one JSON type; null stands for "no value" and leaves the field as it was, any
// other value of the wrong type fails the whole document. A fetched catalog replaces the user's, so
// a list that arrived as text or a flag that arrived as a string must never read as "no tools" or
// "shown".

enum class Kind { Root, Category, Tool, Pkg, Launch, Release, CategoryList, ToolList, StringList, Skip };

// What a field holds.
enum class Want { Text, Int, Bool, Time, Array, Object, Ignore };

// A field's JSON name and the one value type it accepts. Its position in its table is the field
// number that the reader's switches use, so reordering a table without reordering those switches
// would fill the wrong members.
struct Field {
  std::string_view name;
  Want want;
};

// Fields per record, in the records' declaration order (the index is the field number below).
constexpr Field kRootFields[] = {
    {"Version", Want::Int}, {"UpdatedAt", Want::Time}, {"Categories", Want::Array}, {"Tools", Want::Array},
    {"Release", Want::Object}, {"Serial", Want::Int}, {"Expires", Want::Time}};
// Matching is by name, so this table's order only has to agree with the case numbers in
// CatalogReader::scalar.
constexpr Field kCategoryFields[] = {{"ID", Want::Text}, {"Name", Want::Text}, {"Icon", Want::Text}, {"Order", Want::Int}};
// Index 5 (Tags) is the only array field and indexes 11 and 12 (Pkg, Launch) are the only object
// fields. start_array and start_object rely on this when they choose a child frame without
// checking the name.
constexpr Field kToolFields[] = {
    {"ID", Want::Text},        {"Name", Want::Text},      {"Version", Want::Text},  {"Category", Want::Text},
    {"Desc", Want::Text},      {"Tags", Want::Array},     {"Icon", Want::Text},     {"IconKind", Want::Text},
    {"IconColor", Want::Text}, {"Author", Want::Text},    {"Homepage", Want::Text}, {"Pkg", Want::Object},
    {"Launch", Want::Object},  {"Visible", Want::Bool}};
// A Size given as text such as "12MB" fails here; only a JSON integer fits.
constexpr Field kPkgFields[] = {
    {"URL", Want::Text}, {"Size", Want::Int}, {"SHA256", Want::Text}, {"Archive", Want::Text}, {"StripRoot", Want::Bool}};
// Args at index 2 is the only array field, so every array under a Launch becomes Args.
constexpr Field kLaunchFields[] = {
    {"Kind", Want::Text},     {"Entry", Want::Text},          {"Args", Want::Array},    {"WorkDir", Want::Text},
    {"RunAsAdmin", Want::Bool}, {"SingleInstance", Want::Bool}, {"RunPath", Want::Text}, {"RunName", Want::Text},
    {"MatchName", Want::Text}, {"OpenDirPath", Want::Text}};
// Signature is read when present; otherwise it stays empty.
constexpr Field kReleaseFields[] = {
    {"Version", Want::Text}, {"URL", Want::Text},        {"SHA256", Want::Text},
    {"Size", Want::Int},     {"Notes", Want::Text},      {"Force", Want::Bool},
    {"MinVersion", Want::Text}, {"Channel", Want::Text}, {"PublishedAt", Want::Text},
    {"Signature", Want::Text}};

// Field table for one record kind. List and skip kinds have none (null, 0).
struct FieldTable {
  const Field* fields;
  size_t count;
};

// Takes the length from the array type, so adding a field to a table needs no count kept by hand.
template <size_t N>
constexpr FieldTable table(const Field (&fields)[N]) {
  return {fields, N};
}

// List and Skip frames never get keys, so their empty table is never searched.
FieldTable fieldsOf(Kind k) {
  switch (k) {
    case Kind::Root: return table(kRootFields);
    case Kind::Category: return table(kCategoryFields);
    case Kind::Tool: return table(kToolFields);
    case Kind::Pkg: return table(kPkgFields);
    case Kind::Launch: return table(kLaunchFields);
    case Kind::Release: return table(kReleaseFields);
    default: return {nullptr, 0};
  }
}

// Linear search with ASCII case folding; the first match wins. A -1 result marks an unknown key,
// whose value is then ignored: scalars are dropped and containers become Skip frames.
int fieldIndex(const FieldTable& t, std::string_view key) {
  for (size_t i = 0; i < t.count; ++i) {
    if (equalFoldAscii(t.fields[i].name, key)) return static_cast<int>(i);
  }
  return -1;
}

// Names the expected type in error messages. A time is described as text because the document
// spells it as a string.
std::string_view typeName(Want w) {
  switch (w) {
    case Want::Text:
    case Want::Time: return "文本";
    case Want::Int: return "整数";
    case Want::Bool: return "布尔值";
    case Want::Array: return "数组";
    case Want::Object: return "对象";
    case Want::Ignore: break;
  }
  return "";
}

// One scalar value from the parser, typed as the JSON rules see it.
struct Scalar {
  // OtherNumber covers every value that is never a valid typed field: floats, integers above the
  // int64_t range and binary values. All of these fail wherever a field has a type.
  enum Type { Null, Bool, Int, OtherNumber, String } type;
  bool b = false;
  int64_t i = 0;
  // Points at the parser's own string for this event, so a field takes the text by moving it
  // rather than copying.
  std::string* s = nullptr;
};

// A scalar never fits an array or object field. For example, "Tools": "none" fails instead of
// reading as no tools.
bool fits(Want want, const Scalar& v) {
  switch (want) {
    case Want::Text:
    case Want::Time: return v.type == Scalar::String;
    case Want::Int: return v.type == Scalar::Int;
    case Want::Bool: return v.type == Scalar::Bool;
    case Want::Ignore: return true;
    case Want::Array:
    case Want::Object: return false;
  }
  return false;
}

// One open JSON container. An object frame points at the record it fills. A list frame owns the
// list being built and points at the place that receives it.
struct Frame {
  explicit Frame(Kind k) : kind(k) {}

  Kind kind;
  int field = -1;           // object frames: the field named by the last key, -1 for an unknown key
  std::string_view name;    // the field this frame fills in its parent (empty for list elements)
  // These point into lists owned by ancestor frames or into the reader's release_. They stay valid
  // while this frame is open, because the list is only appended to after the element's frame has
  // closed.
  Category* category = nullptr;
  Tool* tool = nullptr;
  PkgInfo* pkg = nullptr;
  Launch* launch = nullptr;
  Release* release = nullptr;
  // list frames: the list being built and where it goes once complete
  std::shared_ptr<std::vector<Category>> categories;
  std::shared_ptr<std::vector<Tool>> tools;
  std::vector<std::string> strings;
  // pop moves the finished list here, so an empty array installs an empty list and keeps it
  // distinct from an absent (null) one.
  CategoryList* categoriesOut = nullptr;
  ToolList* toolsOut = nullptr;
  std::optional<std::vector<std::string>>* stringsOut = nullptr;

  // The element count of whichever list this frame builds; path uses it to number elements.
  size_t size() const {
    if (categories) return categories->size();
    if (tools) return tools->size();
    return strings.size();
  }
};

// A SAX handler for the JSON library. Each event updates the top frame of stack_, and any handler
// returning false stops the parse, leaving the first error in error_.
class CatalogReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // A document without a Version, or with a null Version, keeps this value.
  explicit CatalogReader(int64_t missingVersion) { snap_.Version = missingVersion; }

  bool null() { return scalar({Scalar::Null}); }
  bool boolean(bool v) { return scalar({Scalar::Bool, v}); }
  bool number_integer(number_integer_t v) { return scalar({Scalar::Int, false, v}); }
  bool number_unsigned(number_unsigned_t v) {
    // 18446744073709551615 does not fit int64_t, so it is treated as a non-integer and a typed
    // field rejects it.
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return scalar({Scalar::OtherNumber});
    return scalar({Scalar::Int, false, static_cast<int64_t>(v)});
  }
  // Every float is rejected as an integer, even 5.0 or 1e3.
  bool number_float(number_float_t, const string_t&) { return scalar({Scalar::OtherNumber}); }
  bool string(string_t& v) { return scalar({Scalar::String, false, 0, &v}); }
  bool binary(binary_t&) { return scalar({Scalar::OtherNumber}); }

  bool key(string_t& k) {
    Frame& f = stack_.back();
    // In a skipped subtree, keys are not looked up; every nested value is discarded anyway.
    if (f.kind != Kind::Skip) f.field = fieldIndex(fieldsOf(f.kind), k);
    return true;
  }

  // The first object seen becomes the root. Inside a Skip frame, every nested object is skipped
  // too.
  bool start_object(std::size_t) {
    if (stack_.empty()) {
      rootIsObject_ = true;
      stack_.emplace_back(Kind::Root);
      return true;
    }
    Frame& f = stack_.back();
    Frame next{Kind::Skip};
    switch (f.kind) {
      case Kind::Skip: break;
      case Kind::CategoryList:
        next = Frame(Kind::Category);
        // The element is appended before its frame opens, so an element with no known keys still
        // counts as a record with default fields.
        next.category = &f.categories->emplace_back();
        break;
      case Kind::ToolList:
        next = Frame(Kind::Tool);
        next.tool = &f.tools->emplace_back();
        break;
      case Kind::StringList: return typeError(f, Want::Text);
      default: {
        if (f.field < 0) break;
        const Field& field = fieldsOf(f.kind).fields[f.field];
        if (field.want != Want::Object) return typeError(f, field.want);
        next.name = field.name;
        if (f.kind == Kind::Root) {
          // Created only once, so a second Release key fills the same record instead of starting a
          // new one.
          if (!release_) release_.emplace();
          next.kind = Kind::Release;
          next.release = &*release_;
        } else if (field.name == "Pkg") {
          next.kind = Kind::Pkg;
          next.pkg = &f.tool->Pkg;
        } else {
          next.kind = Kind::Launch;
          next.launch = &f.tool->Launch;
        }
      }
    }
    // The key is cleared while `f` is still valid, because push_back may reallocate stack_ and
    // leave `f` dangling.
    f.field = -1;
    stack_.push_back(std::move(next));
    return true;
  }

  bool start_array(std::size_t) {
    if (stack_.empty()) {
      // A root array is skipped whole. rootIsObject_ stays false, so finish refuses the document.
      stack_.emplace_back(Kind::Skip);
      return true;
    }
    Frame& f = stack_.back();
    Frame next{Kind::Skip};
    switch (f.kind) {
      case Kind::Skip: break;
      case Kind::CategoryList:
      case Kind::ToolList: return typeError(f, Want::Object);
      case Kind::StringList: return typeError(f, Want::Text);
      default: {
        if (f.field < 0) break;
        const Field& field = fieldsOf(f.kind).fields[f.field];
        if (field.want != Want::Array) return typeError(f, field.want);
        next.name = field.name;
        if (f.kind == Kind::Root && f.field == 2) {
          next.kind = Kind::CategoryList;
          // Each Categories or Tools array starts a fresh list. A repeated key therefore replaces
          // the earlier list when it closes instead of appending to it.
          next.categories = std::make_shared<std::vector<Category>>();
          next.categoriesOut = &snap_.Categories;
        } else if (f.kind == Kind::Root) {
          next.kind = Kind::ToolList;
          next.tools = std::make_shared<std::vector<Tool>>();
          next.toolsOut = &snap_.Tools;
        } else {
          next.kind = Kind::StringList;
          // In a Tool frame the only array field is Tags, and in a Launch frame it is Args.
          next.stringsOut = f.kind == Kind::Tool ? &f.tool->Tags : &f.launch->Args;
        }
      }
    }
    f.field = -1;
    stack_.push_back(std::move(next));
    return true;
  }

  bool end_object() { return pop(); }
  bool end_array() { return pop(); }

  // Keeps only the first error, whether a type error or a parser error, and stops the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (!error_) error_ = e.what();
    return false;
  }

  // The checks run in order: a recorded error first, then the root's type. A Release that was
  // absent or null leaves the snapshot's release as a null pointer.
  Result<Snapshot> finish() {
    if (error_) return Error{*error_};
    if (!rootIsObject_) return Error{"JSON 文档不是对象"};
    if (release_) snap_.Release = std::make_shared<const Release>(std::move(*release_));
    return std::move(snap_);
  }

 private:
  // Installs a list frame's result into its destination. Object frames have no destination and are
  // just dropped.
  bool pop() {
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    if (done.categoriesOut) *done.categoriesOut = std::move(done.categories);
    if (done.toolsOut) *done.toolsOut = std::move(done.tools);
    if (done.stringsOut) *done.stringsOut = std::move(done.strings);
    return true;
  }

  // Where the value being read sits, as "Tools[3].Pkg.Size"; `f` is the innermost frame.
  std::string path(const Frame& f) const {
    // Example: with Root, then Tools holding 4 elements, then a Tool, then Pkg, and the current
    // field Size, the path is "Tools[3].Pkg.Size". Root and element frames add no name.
    std::string out;
    for (const Frame& frame : stack_) {
      if (!frame.name.empty()) {
        if (!out.empty()) out += '.';
        out += frame.name;
      }
      const bool isList = frame.kind == Kind::CategoryList || frame.kind == Kind::ToolList ||
                          frame.kind == Kind::StringList;
      // A list frame's last element is the one being read, unless the error is about the list's
      // own next element (then `f` is the list itself and the element is not added yet).
      if (isList && &frame != &f) out += fmt::format("[{}]", frame.size() - 1);
      if (isList && &frame == &f) out += fmt::format("[{}]", frame.size());
    }
    if (f.field >= 0) {
      if (!out.empty()) out += '.';
      out += fieldsOf(f.kind).fields[f.field].name;
    }
    return out;
  }

  // Sets error_ even if one is already stored, then stops the parse.
  bool typeError(const Frame& f, Want want) {
    error_ = fmt::format("字段 {} 应为{}", path(f), typeName(want));
    return false;
  }

  bool scalar(const Scalar& v) {
    // A bare scalar as the whole document is accepted here; finish then refuses it because no root
    // object was seen.
    if (stack_.empty()) return true;  // a scalar document
    Frame& f = stack_.back();
    switch (f.kind) {
      case Kind::Skip: return true;
      case Kind::CategoryList:
      case Kind::ToolList: return typeError(f, Want::Object);
      case Kind::StringList:
        if (v.type != Scalar::String) return typeError(f, Want::Text);
        // Each element must be a string. Even null fails, because a list element has no field to
        // leave unchanged.
        f.strings.push_back(std::move(*v.s));
        return true;
      default: break;
    }
    const int field = f.field;
    // A null value, or a value for an unknown key, consumes the key and leaves the field as it
    // was.
    if (field < 0 || v.type == Scalar::Null) {
      f.field = -1;
      return true;
    }
    const Want want = fieldsOf(f.kind).fields[field].want;
    if (!fits(want, v)) return typeError(f, want);
    f.field = -1;
    switch (f.kind) {
      case Kind::Root:
        if (field == 0) snap_.Version = v.i;
        // A save time that cannot be read is no reason to refuse the tools; it reads as the zero time.
        if (field == 1) {
          // Text that does not parse leaves UpdatedAt as the zero time instead of failing the
          // catalog.
          if (auto ts = Timestamp::parse(*v.s)) snap_.UpdatedAt = *ts;
        }
        if (field == 5) snap_.Serial = v.i;
        // Unreadable, it reads as no expiry, which a signed document may not lack.
        if (field == 6) {
          // Text that does not parse leaves the zero time, which checkExpiry reports as a missing
          // expiry.
          if (auto ts = Timestamp::parse(*v.s)) snap_.Expires = *ts;
        }
        break;
      case Kind::Category: {
        Category& c = *f.category;
        switch (field) {
          case 0: c.ID = std::move(*v.s); break;
          case 1: c.Name = std::move(*v.s); break;
          case 2: c.Icon = std::move(*v.s); break;
          case 3: c.Order = v.i; break;
        }
        break;
      }
      case Kind::Tool: {
        Tool& t = *f.tool;
        switch (field) {
          case 0: t.ID = std::move(*v.s); break;
          case 1: t.Name = std::move(*v.s); break;
          case 2: t.Version = std::move(*v.s); break;
          case 3: t.Category = std::move(*v.s); break;
          case 4: t.Desc = std::move(*v.s); break;
          case 6: t.Icon = std::move(*v.s); break;
          case 7: t.IconKind = std::move(*v.s); break;
          case 8: t.IconColor = std::move(*v.s); break;
          case 9: t.Author = std::move(*v.s); break;
          case 10: t.Homepage = std::move(*v.s); break;
          // Cases 5, 11 and 12 never reach this point, because those fields are containers.
          case 13: t.Visible = v.b; break;
        }
        break;
      }
      case Kind::Pkg: {
        PkgInfo& p = *f.pkg;
        switch (field) {
          case 0: p.URL = std::move(*v.s); break;
          case 1: p.Size = v.i; break;
          case 2: p.SHA256 = std::move(*v.s); break;
          case 3: p.Archive = std::move(*v.s); break;
          case 4: p.StripRoot = v.b; break;
        }
        break;
      }
      case Kind::Launch: {
        Launch& l = *f.launch;
        switch (field) {
          case 0: l.Kind = std::move(*v.s); break;
          case 1: l.Entry = std::move(*v.s); break;
          case 3: l.WorkDir = std::move(*v.s); break;
          case 4: l.RunAsAdmin = v.b; break;
          case 5: l.SingleInstance = v.b; break;
          case 6: l.RunPath = std::move(*v.s); break;
          case 7: l.RunName = std::move(*v.s); break;
          case 8: l.MatchName = std::move(*v.s); break;
          case 9: l.OpenDirPath = std::move(*v.s); break;
        }
        break;
      }
      case Kind::Release: {
        Release& r = *f.release;
        switch (field) {
          case 0: r.Version = std::move(*v.s); break;
          case 1: r.URL = std::move(*v.s); break;
          case 2: r.SHA256 = std::move(*v.s); break;
          case 3: r.Size = v.i; break;
          case 4: r.Notes = std::move(*v.s); break;
          case 5: r.Force = v.b; break;
          case 6: r.MinVersion = std::move(*v.s); break;
          case 7: r.Channel = std::move(*v.s); break;
          case 8: r.PublishedAt = std::move(*v.s); break;
          case 9: r.Signature = std::move(*v.s); break;
        }
        break;
      }
      default: break;
    }
    return true;
  }

  // snap_ collects the result. release_ is built in place and wrapped in finish. stack_ holds the
  // open containers, outermost first.
  Snapshot snap_;
  std::optional<Release> release_;
  std::vector<Frame> stack_;
  bool rootIsObject_ = false;
  std::optional<std::string> error_;
};

// ---- Writing ---------------------------------------------------------------------------------

void write(JsonTextWriter& w, const Category& c) {
  // Keys are written in declaration order, which reading does not require but an unchanged round
  // trip of the file does.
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

// Picks the write overload for Category or Tool from T. A null list is written as null, and an
// empty list as [].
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

// Pkg and Launch are always written as objects, even when every field is empty. Only Visible can
// be null.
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
  CatalogReader reader(missingVersion);
  try {
    // Handlers returning false stop the parse without throwing. Any exception that does escape
    // becomes an error carrying its message.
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
  // Only signed documents carry these; other files stay as they were written.
  if (s.Serial != 0) w.field("Serial", s.Serial);
  if (!s.Expires.isZero()) w.field("Expires", s.Expires.text());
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
    // Omitted when empty. Reading a Release without it leaves the field empty, so both forms write
    // back the same way.
    if (!r.Signature.empty()) w.field("Signature", r.Signature);
    w.close('}');
  } else {
    w.null();
  }
  w.close('}');
  return w.take();
}

// UpdatedAt, Serial, Expires and Release are left out, so saving the same tools again at a new
// time gives the same fingerprint.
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
  // A failure in any one of the digest steps returns an empty string, not a partial hash.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  // Each byte becomes its high nibble, then its low nibble: 0x3A gives "3a". SHA-256's 32 bytes
  // give 64 characters.
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace tamsel::catalog
