#include "app/settings.h"

#include <cmath>
#include <optional>

#include "core/catalog/catalog.h"
#include "core/http/proxy.h"
#include "core/selfupdate/version.h"

namespace tamsel::app {
namespace {

// The page's numbers arrive as doubles; the setting takes the value truncated towards zero. A
// number that no 64-bit integer can hold (only a hand-made call sends one) is treated as no number.
std::optional<int64_t> truncated(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return v.get<int64_t>();
  }
  const double d = std::trunc(v.get<double>());
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(d);
}

class Values {
 public:
  explicit Values(const Json& values) : values_(values) {}

  const Json* find(const char* key) const {
    if (!values_.is_object()) return nullptr;
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &*it;
  }

  // Present: a boolean is taken, anything else sets false.
  void flag(const char* key, bool& out) const {
    if (const Json* v = find(key)) out = v->is_boolean() && v->get<bool>();
  }
  // Present: a text is taken, anything else sets empty text.
  void text(const char* key, std::string& out) const {
    if (const Json* v = find(key)) out = v->is_string() ? v->get<std::string>() : std::string();
  }
  // Present: a number at least `floor` (any number when there is none) is taken truncated; anything
  // else changes nothing. The floor is compared with the number as sent, before truncation.
  void number(const char* key, int64_t& out, std::optional<double> floor, bool strictlyAbove) const {
    const Json* v = find(key);
    if (!v || !v->is_number()) return;
    if (floor) {
      const double d = v->get<double>();
      if (strictlyAbove ? !(d > *floor) : !(d >= *floor)) return;
    }
    if (auto n = truncated(*v)) out = *n;
  }

 private:
  const Json& values_;
};

}  // namespace

SettingsChange screenSettings(config::Config& cfg, const Json& values) {
  const Values in(values);
  const bool autoUpdateWasDisabled = cfg.DisableAutoUpdate;
  in.flag("syncOnStart", cfg.SyncOnStart);
  in.number("concurrency", cfg.Concurrency, 0.0, true);
  in.number("limitKBps", cfg.LimitKBps, std::nullopt, false);
  in.number("retry", cfg.Retry, 0.0, true);
  in.flag("keepArchive", cfg.KeepArchive);
  in.flag("keepPrevious", cfg.KeepPrevious);
  in.text("theme", cfg.Theme);
  in.text("density", cfg.Density);
  in.flag("animations", cfg.Animations);
  in.text("language", cfg.Language);
  in.flag("autoStart", cfg.AutoStart);
  in.flag("minimizeTray", cfg.MinimizeTray);
  in.flag("closeToTray", cfg.CloseToTray);
  in.number("autoSyncSec", cfg.AutoSyncSec, 0.0, true);
  in.flag("disableAutoSync", cfg.DisableAutoSync);
  in.flag("disableAppUpdate", cfg.DisableAppUpdate);
  in.flag("compactUi", cfg.CompactUI);
  in.flag("edgeHide", cfg.EdgeHide);
  in.number("edgeHideDelayMs", cfg.EdgeHideDelayMs, 200.0, false);
  in.flag("disableAutoUpdate", cfg.DisableAutoUpdate);
  in.flag("notifications", cfg.Notifications);
  in.text("proxyMode", cfg.ProxyMode);
  in.text("proxyAddress", cfg.ProxyAddress);
  in.text("proxyUser", cfg.ProxyUser);
  in.text("noProxy", cfg.NoProxy);
  return SettingsChange{autoUpdateWasDisabled && !cfg.DisableAutoUpdate};
}

std::optional<Error> proxySettingsProblem(const config::Config& cfg) {
  const auto mode = http::proxyModeFromText(cfg.ProxyMode);
  if (!mode) return Error{"代理方式只能是 不使用、系统代理 或 手动设置"};
  if (*mode != http::ProxyMode::Manual) return std::nullopt;
  if (auto problem = http::proxyAddressProblem(cfg.ProxyAddress)) return Error{*problem};
  return std::nullopt;
}

Json appInfo(const config::Config& cfg, const config::Layout& layout, const catalog::Catalog* cat) {
  Json j = Json::object();
  j["version"] = std::string(selfupdate::appVersion);
  j["channel"] = std::string(selfupdate::appChannel);
  j["dataDir"] = cfg.DataDir;
  j["toolsDir"] = layout.ToolsDir.string();
  j["cacheDir"] = layout.CacheDir.string();
  j["updatedAt"] = cat ? cat->UpdatedAt().text() : catalog::Timestamp{}.text();
  j["count"] = cat ? cat->toolCount() : 0;
  j["catalogUrl"] = cfg.CatalogURL;
  j["syncOnStart"] = cfg.SyncOnStart;
  return j;
}

}  // namespace tamsel::app
