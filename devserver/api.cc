/*
 * Answers the HTTP requests of a point-of-sale development server: sessions, branches, products,
 * sales, returns, stock, cash expenses, online orders and release downloads. Api::handle picks the
 * handler, and a handler refuses a request by throwing HttpError, which handle turns into a JSON
 * error. Handlers that act on a branch pass through usableBranch before they read or write its
 * data. Those that change stock write inside one transaction and broadcast the new quantities only
 * after the commit. Submission counts and the online store switches are kept in the Api object and
 * not in the database.
 */
#include "api.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <set>
#include <sstream>

#include "credentials.h"
#include "minisign_sign.h"
#include "pricing.h"

namespace tallix::devserver {
namespace {

// Counted in bytes; it is the default limit of requireText and optionalText.
constexpr size_t kMaxIdLength = 100;
constexpr size_t kMaxItems = 500;
constexpr double kMaxQuantity = 100000;
// Used both to route downloads in handle and to build the addresses in releaseFeed, so the feed
// points at paths this server answers.
constexpr const char* kReleasePath = "/storage/v1/object/public/desktop-releases/";

ApiResponse json(int status, const Json& body) { return ApiResponse{status, body.dump(), "application/json", {}}; }
ApiResponse ok(const Json& body) { return json(200, body); }

// Returns an object or throws a 400. The depth failure is tested first so that a body nested too
// deeply gets its own message and not the general one for invalid JSON.
Json parseObject(const ApiRequest& request) {
  if (request.body.empty()) throw HttpError(400, "Falta el cuerpo de la solicitud.");
  JsonFailure failure;
  Json body = parseJson(request.body, &failure);
  if (failure == JsonFailure::tooDeep) throw HttpError(400, "La solicitud anida más de " + std::to_string(kMaxJsonDepth) + " niveles.");
  if (body.is_discarded()) throw HttpError(400, "La solicitud no es JSON válido.");
  if (!body.is_object()) throw HttpError(400, "La solicitud debe ser un objeto JSON.");
  return body;
}

// Missing, null, non-string, empty and overlong values all end in a 400 with the caller's message.
// Blanks are not trimmed, so a text of one space passes; callers that mind must trim it
// themselves, as login does.
std::string requireText(const Json& body, const char* key, const char* message, size_t maxLength = kMaxIdLength) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string() || it->get<std::string>().empty() || it->get<std::string>().size() > maxLength)
    throw HttpError(400, message);
  return it->get<std::string>();
}

// An absent key and an explicit null both mean "not given". An empty string counts as given and is
// returned as it is, so an empty registerId is still looked up and then refused.
std::optional<std::string> optionalText(const Json& body, const char* key, const char* message,
                                        size_t maxLength = kMaxIdLength) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string() || it->get<std::string>().size() > maxLength) throw HttpError(400, message);
  return it->get<std::string>();
}

// A missing parameter and an empty one look the same here; products tests the map itself where the
// difference matters.
std::string queryValue(const ApiRequest& request, const char* key) {
  auto it = request.query.find(key);
  return it == request.query.end() ? std::string() : it->second;
}

std::string trim(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(b, e - b + 1));
}

// Counts the bytes that begin a character, skipping UTF-8 continuation bytes (binary 10xxxxxx):
// "año" is four bytes and counts as 3.
size_t utf8Length(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Checks the shape only: ten characters, digits with dashes at positions 4 and 7. The fixed width
// is what lets the SQL filters compare such keys as plain text and still get date order.
bool isDateKey(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Accepts what the till sends (ISO-8601 UTC); anything else means "now".
std::string acceptedTime(const Json& body) {
  auto it = body.find("createdAt");
  if (it == body.end() || !it->is_string()) return nowIso();
  std::string text = *it;
  // The shortest accepted form, such as 2026-01-01T00:00:00Z, has 20 characters; the upper bound
  // leaves room for fractions of a second. The date part must be a valid key because listings
  // filter on the first ten characters of the stored text.
  if (text.size() < 20 || text.size() > 30 || !isDateKey(text.substr(0, 10)) || text[10] != 'T' || text.back() != 'Z')
    return nowIso();
  return text;
}

// "ready" and "fulfilled" read differently for a delivery and for a pickup, so they are settled
// before the table. An unknown status is returned unchanged, which keeps error messages usable.
std::string statusLabel(const std::string& status, bool delivery) {
  static const std::map<std::string, std::string> labels{
      {"pending", "Pendiente de pago"}, {"paid", "Pagado"},    {"preparing", "Preparando"},
      {"out_for_delivery", "En camino"}, {"failed", "Fallido"}, {"cancelled", "Cancelado"}};
  if (status == "ready") return delivery ? "Listo para envío" : "Listo para retiro";
  if (status == "fulfilled") return delivery ? "Entregado" : "Retirado";
  auto it = labels.find(status);
  return it == labels.end() ? status : it->second;
}

// The only steps an order may take, one at a time. A pickup goes from ready straight to fulfilled,
// a delivery passes through out_for_delivery. "pending" and the final states have no successor, so
// changeOrder refuses any move out of them.
std::optional<std::string> nextStatus(const std::string& current, bool delivery) {
  if (current == "paid") return "preparing";
  if (current == "preparing") return "ready";
  if (current == "ready") return delivery ? "out_for_delivery" : "fulfilled";
  if (current == "out_for_delivery") return "fulfilled";
  return std::nullopt;
}

// Works in one pass, so the ampersands it adds are not escaped again. Going byte by byte does not
// break accented text, since no byte of a multi-byte UTF-8 character equals one of these five.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The feed, the signature comment and the download route all take the name from here and must
// agree on it. Every platform other than windows-x86_64 gets the .deb form: version 1.2.0 gives
// tallix-pos_1.2.0_amd64.deb.
std::string artifactName(const std::string& platform, const std::string& version) {
  return platform == "windows-x86_64" ? "Tallix-POS_" + version + "_x64_es-CL.msi"
                                      : "tallix-pos_" + version + "_amd64.deb";
}

std::string standInInstaller(const std::string& name) {
  // A recognisable stand-in installer, big enough to be downloaded in chunks.
  std::string bytes = "TALLIX-DEMO-INSTALLER " + name + "\n";
  // The filler depends only on the position (7, 138, 13, ...), so each call gives the same 65536
  // bytes for a name. The signature in the feed relies on that, because feed and download build
  // the bytes separately.
  for (int i = 0; bytes.size() < 64 * 1024; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  return bytes;
}

}  // namespace

// Lowercases and strips the listed accents so that searches ignore both: "Café Ñandú" becomes
// "cafe nandu". It only helps when the query and the text searched are both folded, as products
// and listSales do.
std::string foldText(std::string_view text) {
  static const std::vector<std::pair<std::string, char>> accents{
      {"á", 'a'}, {"é", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ñ", 'n'},
      {"Á", 'a'}, {"É", 'e'}, {"Í", 'i'}, {"Ó", 'o'}, {"Ú", 'u'}, {"Ü", 'u'}, {"Ñ", 'n'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [from, to] : accents)
      if (text.substr(i, from.size()) == from) {
        out.push_back(to);
        // Skips all bytes of the accented letter; advancing by one would leave its second byte in
        // the output.
        i += from.size();
        replaced = true;
        break;
      }
    if (!replaced) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++]))));
  }
  return out;
}

// Rounds to whole pesos and groups by thousands with dots. A dot goes in wherever the digits left
// are a multiple of three: in 1234567 that is before the second and the fifth digit, giving
// 1.234.567.
std::string formatPesos(double amount) {
  auto whole = static_cast<long long>(roundHalfUp(std::fabs(amount)));
  std::string digits = std::to_string(whole), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  // The sign is dropped when the amount rounds to zero, so -0.4 prints as 0 and not as -0.
  return (amount < 0 && whole != 0 ? "-" : "") + out;
}

// An empty broadcast is allowed; publishStock then sends nothing.
Api::Api(Store& store, ApiSettings settings, Broadcast broadcast)
    : store_(store), settings_(std::move(settings)), broadcast_(std::move(broadcast)) {}

// The position of a route decides who can reach it: what stands above the authenticate call
// answers without a session, what stands below needs a valid token. Put a new route above that
// call only if it is meant to be open.
ApiResponse Api::handle(const ApiRequest& r) {
  try {
    const std::string& p = r.path;
    const std::string& m = r.method;
    if (p.rfind(kReleasePath, 0) == 0 && m == "GET") {
      // The rest of the path is only compared with the known names; it is never used as a file
      // path.
      std::string name = p.substr(std::string(kReleasePath).size());
      return name == "latest.json" ? releaseFeed() : releaseArtifact(name);
    }
    if (p == "/panel" && m == "GET") return panel(r);
    // With devControls off, these paths fall through to the 404 for anything outside /api/, as if
    // they did not exist.
    if (p.rfind("/__dev/", 0) == 0 && settings_.devControls && m == "GET") return devView(r);
    if (p == "/__dev/online-store" && settings_.devControls && m == "POST") return setOnlineStore(r);
    if (p == "/api/desktop/health" && m == "GET") return health();
    if (p == "/api/auth/login" && m == "POST") return login(r);
    if (p.rfind("/api/", 0) != 0) throw HttpError(404, "Ruta no encontrada.");

    // From here on a token is needed, so an unknown /api/ path answers 401 without one and 404
    // with one.
    Session s = authenticate(r);
    std::vector<std::string> parts;
    // Splits the path at the slashes, starting after the first: "/api/sales/abc/void" gives api,
    // sales, abc, void. A trailing slash adds an empty last part, which changes the count that the
    // routes below test.
    for (size_t i = 1, j; i <= p.size(); i = j + 1) {
      j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      parts.push_back(p.substr(i, j - i));
    }
    if (p == "/api/auth/me" && m == "GET") return me(s);
    if (p == "/api/auth/logout" && m == "POST") return logout(s);
    if (p == "/api/auth/select-branch" && m == "POST") return selectBranch(s, r);
    if (p == "/api/auth/desktop-bridge" && m == "POST") return desktopBridge(s);
    if (p == "/api/branches" && m == "GET") return branches(s, r);
    if (parts.size() == 4 && parts[1] == "branches" && parts[3] == "my-register" && m == "POST")
      return myRegister(s, parts[2], r);
    if (p == "/api/pos/receipt-info" && m == "GET") return receiptInfo(s);
    if (p == "/api/products" && m == "GET") return products(s, r);
    if (p == "/api/categories" && m == "GET") return categories();
    if (p == "/api/sales" && m == "POST") return createSale(s, r);
    if (p == "/api/sales" && m == "GET") return listSales(s, r);
    if (parts.size() == 4 && parts[1] == "sales" && parts[3] == "void" && m == "POST") return voidSale(s, parts[2]);
    if (p == "/api/returns" && m == "POST") return createReturn(s, r);
    if (p == "/api/stock/consumption" && m == "POST") return consumption(s, r);
    if (p == "/api/realtime/stock-config" && m == "GET") return stockConfig(s, r);
    if (p == "/api/cash-expenses" && m == "GET") return listExpenses(s, r);
    if (p == "/api/cash-expenses" && m == "POST") return createExpense(s, r);
    if (p == "/api/online-store/orders" && m == "GET") return listOrders(s);
    if (parts.size() == 4 && parts[1] == "online-store" && parts[2] == "orders" && m == "PATCH")
      return changeOrder(s, parts[3], r);
    throw HttpError(404, "Ruta no encontrada.");
  } catch (const HttpError& e) {
    // Only these two kinds of exception become replies; anything else passes on to the caller of
    // handle.
    return json(e.status(), {{"error", e.what()}});
  } catch (const Json::exception&) {
    // Catches JSON values of the wrong type that a handler reads without testing, such as a text
    // for inDevelopment in setOnlineStore.
    return json(400, {{"error", "Datos con formato incorrecto."}});
  }
}

// Looks the bearer token up by its hash, since the tokens table does not hold the token itself.
// The session's branch stays empty for tokens issued by login and is set for those from
// selectBranch. A token whose user is no longer found is refused like an unknown one.
Api::Session Api::authenticate(const ApiRequest& r) {
  constexpr std::string_view prefix = "Bearer ";
  if (r.authorization.rfind(prefix, 0) != 0) throw HttpError(401, "Inicia sesión para continuar.");
  std::string hash = tokenHash(r.authorization.substr(prefix.size()));
  auto st = store_.db().prepare("SELECT user_id, branch_id FROM tokens WHERE hash = ?");
  st.bind(1, hash);
  if (!st.step()) throw HttpError(401, "Tu sesión expiró. Inicia sesión nuevamente.");
  auto user = store_.user(st.text(0));
  if (!user) throw HttpError(401, "Tu sesión expiró. Inicia sesión nuevamente.");
  return Session{*user, st.optText(1), hash};
}

// The common gate for work on a branch: 400 for no id, 404 for an unknown branch, 403 for one the
// user may not use, and, with mustSell, 400 for a branch that is not a store. Only createSale and
// selectBranch ask for mustSell; stock, returns and expenses also work on other branches.
Branch Api::usableBranch(const Session& s, const std::string& branchId, bool mustSell) {
  if (branchId.empty()) throw HttpError(400, "Falta la sucursal.");
  auto branch = store_.branch(branchId);
  if (!branch) throw HttpError(404, "Sucursal no encontrada.");
  if (!store_.mayUseBranch(s.user, branchId)) throw HttpError(403, "No tienes acceso a esta sucursal.");
  if (mustSell && !branch->isStore) throw HttpError(400, "Esta sucursal no es de venta.");
  return *branch;
}

// Call it after the commit, as all its callers do; sent earlier, it could announce stock that was
// never stored. The channel name comes from the same function as in stockConfig, which is how
// listeners and messages meet.
void Api::publishStock(const std::string& branchId, const std::vector<StockUpdate>& updates) {
  if (updates.empty() || !broadcast_) return;
  Json list = Json::array();
  for (const auto& u : updates) list.push_back({{"productId", u.productId}, {"quantity", u.quantity}});
  broadcast_(channelFor(branchId), {{"type", "broadcast"}, {"event", "stock_update"}, {"payload", {{"updates", list}}}});
}

ApiResponse Api::health() {
  Json body = {{"ok", true}, {"service", "tallix-devserver"}, {"time", nowIso()}};
  // The key is left out when no minimum is set, so clients must treat it as optional.
  if (settings_.minDesktopVersion) body["minDesktopVersion"] = *settings_.minDesktopVersion;
  return ok(body);
}

namespace {
Json userJson(const User& u) {
  return {{"id", u.id},         {"username", u.username}, {"email", u.email},
          {"fullName", u.fullName}, {"role", u.role},         {"seeExactStock", u.seeExactStock}};
}
Json branchList(const std::vector<Branch>& branches) {
  Json out = Json::array();
  for (const auto& b : branches) out.push_back({{"id", b.id}, {"name", b.name}, {"isStore", b.isStore}});
  return out;
}
}  // namespace

ApiResponse Api::login(const ApiRequest& r) {
  Json body = parseObject(r);
  auto it = body.find("login");
  auto pw = body.find("password");
  // The login is trimmed, here and in the lookup, but the password is taken exactly as sent,
  // blanks included.
  if (it == body.end() || !it->is_string() || pw == body.end() || !pw->is_string() || trim(it->get<std::string>()).empty() ||
      pw->get<std::string>().empty() || it->get<std::string>().size() > 200 || pw->get<std::string>().size() > 1000)
    throw HttpError(400, "Ingresa tu usuario o correo y tu contraseña.");
  auto found = store_.userByLogin(trim(it->get<std::string>()));
  // One answer for an unknown user and a wrong password, so the reply does not tell which accounts
  // exist.
  if (!found || !verifyPassword(found->second, pw->get<std::string>()))
    throw HttpError(401, "Usuario o contraseña incorrectos.");
  const User& user = found->first;
  std::string token = newToken();
  // Only the hash is stored, so the token can be handed out just once, in this reply. The NULL is
  // the branch, which selectBranch fills in a token of its own.
  store_.db().run("INSERT INTO tokens VALUES (?, ?, NULL, ?)", tokenHash(token), user.id, nowIso());
  // Assigned branches only; an administrator without any picks from the sale branches.
  std::vector<Branch> assigned;
  // Assigned ids that no longer match a branch are skipped.
  for (const auto& id : user.branchIds)
    if (auto b = store_.branch(id)) assigned.push_back(*b);
  return ok({{"token", token},
             {"user", userJson(user)},
             {"organization", {{"name", store_.organization().value("name", "")}}},
             {"branches", branchList(assigned)}});
}

ApiResponse Api::me(const Session& s) {
  Json body = {{"user", userJson(s.user)},
               {"organization", {{"name", store_.organization().value("name", "")}}},
               {"branches", branchList(store_.branchesFor(s.user, s.user.isAdmin()))},
               {"branchId", s.branchId ? Json(*s.branchId) : Json(nullptr)}};
  return ok(body);
}

// Ends this token alone; others issued to the same user, such as the one held before choosing a
// branch, have their own rows and stay.
ApiResponse Api::logout(const Session& s) {
  store_.db().run("DELETE FROM tokens WHERE hash = ?", s.tokenHash);
  return ok({{"ok", true}});
}

ApiResponse Api::branches(const Session& s, const ApiRequest& r) {
  bool storesOnly = queryValue(r, "storesOnly") == "true" || queryValue(r, "storesOnly") == "1";
  return ok(branchList(store_.branchesFor(s.user, storesOnly)));
}

// Issues a second token tied to the branch instead of changing the current one. The branch in the
// token serves only the reply of me: the other handlers take the branch from the request and check
// it each time.
ApiResponse Api::selectBranch(const Session& s, const ApiRequest& r) {
  Json body = parseObject(r);
  Branch branch = usableBranch(s, requireText(body, "branchId", "Falta la sucursal."), true);
  // The previous token stays valid: requests already in flight must not end the session.
  std::string token = newToken();
  store_.db().run("INSERT INTO tokens VALUES (?, ?, ?, ?)", tokenHash(token), s.user.id, branch.id, nowIso());
  return ok({{"token", token}, {"branch", {{"id", branch.id}, {"name", branch.name}}}});
}

// Makes a code that opens the web panel in a browser, which does not send the till's bearer token.
// Only the hash is stored. The insert leaves the used column to its default, which has to be 0 for
// panel to accept the code.
ApiResponse Api::desktopBridge(const Session& s) {
  std::string code = newToken();
  store_.db().run("INSERT INTO bridge_codes (hash, user_id, created_at) VALUES (?, ?, ?)", tokenHash(code), s.user.id,
                  nowIso());
  return ok({{"url", settings_.publicBaseUrl + "/panel?code=" + code}});
}

ApiResponse Api::panel(const ApiRequest& r) {
  std::string code = queryValue(r, "code");
  std::string hash = tokenHash(code);
  auto st = store_.db().prepare("SELECT user_id FROM bridge_codes WHERE hash = ? AND used = 0");
  st.bind(1, hash);
  std::string body;
  int status = 200;
  // The empty test comes first so that a request without a code is turned down before the query
  // runs.
  if (code.empty() || !st.step()) {
    status = 403;
    body = "<h1>Enlace vencido</h1><p>Este enlace ya se usó o no es válido. Vuelve a abrir el panel desde Tallix POS.</p>";
  } else {
    // The code is spent before the page is built, so opening or reloading the same link again
    // gives the 403 page.
    store_.db().run("UPDATE bridge_codes SET used = 1 WHERE hash = ?", hash);
    auto user = store_.user(st.text(0));
    // Both names come from stored data and go into HTML, hence the escaping.
    body = "<h1>Panel web de " + htmlEscape(store_.organization().value("name", "")) + "</h1><p>Sesión iniciada como " +
           htmlEscape(user ? user->fullName : "") + ".</p><p>Este es el panel de demostración del servidor de desarrollo.</p>";
  }
  // The address of this page holds the code: no-referrer keeps it out of the Referer header of
  // later requests, and no-store keeps the page out of caches.
  return ApiResponse{status,
                     "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Panel Tallix</title></head><body>" +
                         body + "</body></html>",
                     "text/html; charset=utf-8",
                     {{"Referrer-Policy", "no-referrer"}, {"Cache-Control", "no-store"}}};
}

ApiResponse Api::receiptInfo(const Session&) {
  Json org = store_.organization();
  Json info = {{"businessName", org.value("name", "")},
               {"legalName", org.value("legalName", "")},
               {"rut", org.value("rut", "")},
               {"address", org.value("address", "")}};
  Json extra = store_.receiptInfo();
  // Applied last, so a key in the receipt settings replaces the organization's value of the same
  // name.
  for (const auto& [k, v] : extra.items()) info[k] = v;
  return ok(info);
}

// Gives a device its register in a branch. The first request stores the choice and later ones
// return it, so a till keeps its register across restarts. The pairing is per branch: the same
// device may hold another register elsewhere.
ApiResponse Api::myRegister(const Session& s, const std::string& branchId, const ApiRequest& r) {
  Branch branch = usableBranch(s, branchId, false);
  Json body = parseObject(r);
  std::string deviceId = requireText(body, "deviceId", "Falta el identificador del equipo.", 200);
  auto& db = store_.db();
  auto existing = db.prepare(
      "SELECT r.id, r.name FROM register_devices d JOIN registers r ON r.id = d.register_id "
      "WHERE d.device_id = ? AND d.branch_id = ?");
  existing.bindAll(deviceId, branch.id);
  if (existing.step()) return ok({{"id", existing.text(0)}, {"name", existing.text(1)}});
  // The register with the fewest devices, so new tills spread over the branch's registers.
  auto pick = db.prepare(
      "SELECT r.id, r.name FROM registers r LEFT JOIN register_devices d ON d.register_id = r.id "
      "WHERE r.branch_id = ? GROUP BY r.id ORDER BY COUNT(d.device_id), r.sort LIMIT 1");
  pick.bind(1, branch.id);
  if (!pick.step()) throw HttpError(404, "La sucursal " + branch.name + " no tiene cajas. Crea una caja desde el panel web.");
  db.run("INSERT INTO register_devices VALUES (?, ?, ?)", deviceId, branch.id, pick.text(0));
  return ok({{"id", pick.text(0)}, {"name", pick.text(1)}});
}

// Two answers in one route: with a barcode parameter, a single product or a 404; without it, a
// list filtered by q, where an empty q lists everything.
ApiResponse Api::products(const Session& s, const ApiRequest& r) {
  Branch branch = usableBranch(s, queryValue(r, "branchId"), false);
  auto all = store_.products(branch.id);
  // Tests for the presence of the parameter, so that an empty barcode gives a 404 and not the
  // whole catalog.
  if (r.query.count("barcode")) {
    const std::string& code = r.query.at("barcode");
    for (const auto& p : all)
      if (p.barcode && *p.barcode == code && !code.empty()) return ok(p.toJson());
    throw HttpError(404, "Producto no encontrado.");
  }
  std::string q = foldText(trim(queryValue(r, "q")));
  Json out = Json::array();
  for (const auto& p : all)
    if (q.empty() || foldText(p.name).find(q) != std::string::npos || (p.barcode && p.barcode->find(q) != std::string::npos))
      out.push_back(p.toJson());
  return ok(out);
}

ApiResponse Api::categories() {
  Json out = Json::array();
  for (auto& c : store_.categories()) out.push_back(std::move(c));
  return ok(out);
}

namespace {
struct ItemInput {
  std::string productId;
  double quantity;
  std::optional<double> unitPrice;
};

// Checks the item list shared by sales, returns and stock consumption: one to kMaxItems entries,
// each with a quantity above zero and up to kMaxQuantity. One bad entry refuses the whole list. A
// product listed twice stays as two entries, which createReturn adds up itself.
std::vector<ItemInput> readItems(const Json& body, bool allowPrice) {
  auto it = body.find("items");
  if (it == body.end() || !it->is_array() || it->empty()) throw HttpError(400, "La operación no tiene productos.");
  if (it->size() > kMaxItems) throw HttpError(400, "Demasiados productos en una sola operación.");
  std::vector<ItemInput> out;
  for (const auto& item : *it) {
    if (!item.is_object()) throw HttpError(400, "Producto con formato incorrecto.");
    ItemInput in{requireText(item, "productId", "Producto con formato incorrecto."), 0, std::nullopt};
    auto q = item.find("quantity");
    if (q == item.end() || !q->is_number() || !std::isfinite(q->get<double>()) || q->get<double>() <= 0 ||
        q->get<double>() > kMaxQuantity)
      throw HttpError(400, "Cantidad no válida.");
    in.quantity = q->get<double>();
    auto price = item.find("unitPrice");
    // Without allowPrice a unitPrice is ignored and not refused.
    if (allowPrice && price != item.end() && !price->is_null()) {
      if (!price->is_number() || !std::isfinite(price->get<double>()) || price->get<double>() < 0 ||
          price->get<double>() > 1e9)
        throw HttpError(400, "Precio no válido.");
      in.unitPrice = price->get<double>();
    }
    out.push_back(std::move(in));
  }
  return out;
}

bool isWhole(double q) { return std::floor(q) == q; }
}  // namespace

// Registers a sale once per clientSaleId, so a till can resend after a lost reply. The request is
// checked and priced first; then ticket, sale, lines, stock and stored reply are written in one
// transaction, and the stock message follows the commit.
ApiResponse Api::createSale(const Session& s, const ApiRequest& r) {
  Json body = parseObject(r);
  std::string clientSaleId = requireText(body, "clientSaleId", "Falta el identificador de la venta (clientSaleId).");
  // Counted ahead of the remaining checks, so replays and refused attempts are included; devView
  // reports the figure as submissions.
  ++saleSubmissions_[clientSaleId];
  // Access first: a replay answers a registered sale only to whoever may use its branch.
  Branch branch = usableBranch(s, requireText(body, "branchId", "Falta la sucursal."), true);
  {
    auto st = store_.db().prepare("SELECT response, branch_id FROM sales WHERE client_sale_id = ?");
    st.bind(1, clientSaleId);
    if (st.step()) {
      if (st.text(1) != branch.id) throw HttpError(409, "La venta ya fue registrada en otra sucursal.");
      // A replay returns the reply stored at registration, with status 200 instead of 201 and a
      // marking header. It shows the sale as it was then, without later returns or a void. The
      // checks below are skipped, so a replay succeeds even if products have changed since.
      ApiResponse replay = ok(parseJsonOrThrow(st.text(0)));
      replay.headers.push_back({"X-Tallix-Idempotent-Replay", "1"});
      return replay;
    }
  }
  auto registerId = optionalText(body, "registerId", "Caja no válida.");
  // A sale without a register is accepted and stored with NULL; a given register must belong to
  // the same branch.
  if (registerId) {
    auto st = store_.db().prepare("SELECT 1 FROM registers WHERE id = ? AND branch_id = ?");
    st.bindAll(*registerId, branch.id);
    if (!st.step()) throw HttpError(400, "La caja no pertenece a esta sucursal.");
  }
  std::string method = requireText(body, "paymentMethod", "Falta el medio de pago.");
  static const std::set<std::string> methods{"efectivo", "debito", "credito", "transferencia", "otro"};
  if (!methods.count(method)) throw HttpError(400, "Medio de pago no válido.");
  std::map<std::string, double> breakdown;
  std::optional<std::string> breakdownText;
  if (auto b = body.find("paymentBreakdown"); b != body.end() && !b->is_null()) {
    if (!b->is_object()) throw HttpError(400, "Detalle de pago no válido.");
    for (const auto& [k, v] : b->items()) {
      // The parts must be named methods; "otro" is valid for the whole sale but not inside a
      // breakdown.
      if (!methods.count(k) || k == "otro" || !v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0 ||
          v.get<double>() > 1e10)
        throw HttpError(400, "Detalle de pago no válido.");
      breakdown[k] = v.get<double>();
    }
    // The breakdown is kept as sent for the sale's JSON, while the parsed amounts go to priceSale.
    breakdownText = b->dump();
  }
  auto items = readItems(body, true);
  std::map<std::string, PriceRule> rules;
  std::map<std::string, Product> productsById;
  std::vector<SaleLineInput> lines;
  for (const auto& item : items) {
    auto p = store_.product(item.productId);
    if (!p) throw HttpError(400, "Producto no encontrado: " + item.productId);
    if (!p->soldByWeight && !isWhole(item.quantity))
      throw HttpError(400, "La cantidad de " + p->name + " debe ser un número entero.");
    // Prices and promotions come from the stored product, not from the request.
    rules[p->id] = PriceRule{p->salePrice, p->soldByWeight, p->cardSurcharge, p->promoMinQuantity, p->promoPackPrice};
    productsById[p->id] = *p;
    // Weights are rounded to three decimals (0.12345 becomes 0.123). The unit price sent by the
    // till is passed on only for goods sold by weight; for the others it is dropped.
    lines.push_back({p->id, p->soldByWeight ? std::round(item.quantity * 1000) / 1000 : item.quantity,
                     p->soldByWeight ? item.unitPrice : std::nullopt});
  }
  // The same receipt settings that receiptInfo sends to the till, so both work with one surcharge
  // value; without the key it is 0.
  double creditSurcharge = store_.receiptInfo().value("creditSurcharge", 0.0);
  PricedSale priced = priceSale(lines, rules, method, breakdown, creditSurcharge);

  Database::Transaction tx(store_.db());
  std::string saleId = randomId("sale-");
  // The counter is keyed by branch, so each branch numbers its tickets on its own.
  int64_t ticket = store_.nextCounter("ticket:" + branch.id, 1001);
  std::string createdAt = acceptedTime(body);
  // The response starts as '{}' because saleJson can only read the sale once its row and lines
  // exist; the real text is written before the commit, so a replay does not meet the empty one.
  store_.db().run(
      "INSERT INTO sales (id, client_sale_id, ticket_number, branch_id, register_id, user_id, payment_method, "
      "payment_breakdown, subtotal, card_extra, credit_extra, total, created_at, received_at, response) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '{}')",
      saleId, clientSaleId, ticket, branch.id, registerId, s.user.id, method, breakdownText, priced.subtotal,
      priced.cardExtra, priced.creditExtra, priced.total, createdAt, nowIso());
  int line = 0;
  for (const auto& l : priced.lines)
    store_.db().run("INSERT INTO sale_items (id, sale_id, line, product_id, quantity, unit_price, subtotal) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    randomId("line-"), saleId, ++line, l.productId, l.quantity, l.unitPrice, l.subtotal + l.surcharge);
  std::vector<std::pair<std::string, double>> taken;
  for (const auto& l : priced.lines) taken.push_back({l.productId, l.quantity});
  std::map<std::string, double> deltas;
  // stockConsumption turns what was sold into what leaves the stock, and the sign is reversed
  // here. voidSale and createReturn use the same function with the sign kept, so goods come back
  // by the same rules.
  for (const auto& [id, q] : store_.stockConsumption(taken)) deltas[id] = -q;
  auto updates = store_.changeStock(branch.id, deltas);
  Json response = saleJson(saleId);
  store_.db().run("UPDATE sales SET response = ? WHERE id = ?", response.dump(), saleId);
  tx.commit();
  publishStock(branch.id, updates);
  return json(201, response);
}

// Builds the sale as clients see it, from its current rows. The numbers passed to st and it are
// positions in the two SELECT lists, so a new column belongs at the end. Register, user and
// product are LEFT JOINed, so a sale still shows when one of them is missing.
Json Api::saleJson(const std::string& saleId) {
  auto st = store_.db().prepare(
      "SELECT s.id, s.client_sale_id, s.ticket_number, s.branch_id, b.name, s.register_id, r.name, s.user_id, u.full_name, "
      "s.payment_method, s.payment_breakdown, s.subtotal, s.card_extra, s.credit_extra, s.total, s.created_at, s.voided_at "
      "FROM sales s JOIN branches b ON b.id = s.branch_id LEFT JOIN registers r ON r.id = s.register_id "
      "LEFT JOIN users u ON u.id = s.user_id WHERE s.id = ?");
  st.bind(1, saleId);
  if (!st.step()) throw HttpError(404, "Venta no encontrada.");
  Json items = Json::array();
  double returnedAmount = 0;
  auto it = store_.db().prepare(
      "SELECT i.id, i.product_id, i.quantity, i.returned_quantity, i.unit_price, i.subtotal, p.name, p.barcode "
      "FROM sale_items i LEFT JOIN products p ON p.id = i.product_id WHERE i.sale_id = ? ORDER BY i.line");
  it.bind(1, saleId);
  while (it.step()) {
    // Returned units are valued at the line's unit price.
    returnedAmount += it.real(3) * it.real(4);
    Json product = {{"id", it.text(1)}, {"name", it.text(6)}};
    if (!it.isNull(7)) product["barcode"] = it.text(7);
    items.push_back({{"id", it.text(0)},
                     {"productId", it.text(1)},
                     {"quantity", it.real(2)},
                     {"returnedQuantity", it.real(3)},
                     {"unitPrice", it.real(4)},
                     {"subtotal", it.real(5)},
                     {"product", product}});
  }
  bool voided = !st.isNull(16);
  Json sale = {{"id", st.text(0)},
               {"clientSaleId", st.text(1)},
               {"ticketNumber", st.i64(2)},
               {"branchId", st.text(3)},
               {"branch", {{"id", st.text(3)}, {"name", st.text(4)}}},
               {"registerId", st.isNull(5) ? Json(nullptr) : Json(st.text(5))},
               {"register", st.isNull(5) ? Json(nullptr) : Json({{"id", st.text(5)}, {"name", st.text(6)}})},
               {"user", {{"id", st.text(7)}, {"fullName", st.text(8)}}},
               {"paymentMethod", st.text(9)}};
  if (!st.isNull(10)) sale["paymentBreakdown"] = parseJsonOrThrow(st.text(10));
  sale["subtotal"] = st.real(11);
  sale["cardSurcharge"] = st.real(12);
  sale["creditSurcharge"] = st.real(13);
  sale["total"] = st.real(14);
  // What the sale is still worth: 0 once voided, otherwise the total less the returns, never below
  // 0. A total of 5000 with two units of 990 returned gives 3020.
  sale["effectiveTotal"] = voided ? 0.0 : std::max(0.0, roundHalfUp(st.real(14) - returnedAmount));
  sale["createdAt"] = st.text(15);
  if (voided) sale["voidedAt"] = st.text(16);
  sale["items"] = items;
  return sale;
}

// Lists the newest sales of a branch, filtered by date and by a text that may be a ticket number,
// part of a product name or a whole barcode.
ApiResponse Api::listSales(const Session& s, const ApiRequest& r) {
  Branch branch = usableBranch(s, queryValue(r, "branchId"), false);
  std::string from = queryValue(r, "from"), to = queryValue(r, "to");
  if ((!from.empty() && !isDateKey(from)) || (!to.empty() && !isDateKey(to)))
    throw HttpError(400, "Fecha no válida (usa AAAA-MM-DD).");
  std::string q = foldText(trim(queryValue(r, "q")));
  std::string qDigits = q;
  // Lets "#1001" find ticket 1001. The number must match in full: 100 does not find 1001.
  if (!qDigits.empty() && qDigits[0] == '#') qDigits.erase(0, 1);
  bool numeric = !qDigits.empty() && std::all_of(qDigits.begin(), qDigits.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  // The numbered parameters let each date appear twice and be bound once; an empty date switches
  // its condition off, and both ends are included. The newest 500 rows are read and at most 200
  // returned, so a text search does not reach further back than those 500.
  auto st = store_.db().prepare(
      "SELECT id, ticket_number FROM sales WHERE branch_id = ?1 AND (?2 = '' OR substr(created_at, 1, 10) >= ?2) "
      "AND (?3 = '' OR substr(created_at, 1, 10) <= ?3) ORDER BY created_at DESC, ticket_number DESC LIMIT 500");
  st.bindAll(branch.id, from, to);
  Json out = Json::array();
  while (st.step() && out.size() < 200) {
    Json sale = saleJson(st.text(0));
    if (!q.empty()) {
      bool match = numeric && std::to_string(st.i64(1)) == qDigits;
      for (const auto& item : sale["items"]) {
        match = match || foldText(item["product"].value("name", "")).find(q) != std::string::npos;
        match = match || item["product"].value("barcode", "") == q;
      }
      if (!match) continue;
    }
    out.push_back(std::move(sale));
  }
  return ok(out);
}

// Cancels a sale and puts its goods back in stock.
ApiResponse Api::voidSale(const Session& s, const std::string& saleId) {
  auto st = store_.db().prepare("SELECT branch_id, voided_at FROM sales WHERE id = ?");
  st.bind(1, saleId);
  if (!st.step()) throw HttpError(404, "Venta no encontrada.");
  std::string branchId = st.text(0);
  usableBranch(s, branchId, false);
  // Stops a second void, which would add the same goods to the stock again.
  if (!st.isNull(1)) throw HttpError(409, "La venta ya está anulada.");
  Database::Transaction tx(store_.db());
  std::vector<std::pair<std::string, double>> back;
  // Only what has not already come back: with 3 sold and 1 returned, 2 go into stock, since
  // createReturn has already added the other.
  auto items = store_.db().prepare("SELECT product_id, quantity - returned_quantity FROM sale_items WHERE sale_id = ?");
  items.bind(1, saleId);
  while (items.step()) back.push_back({items.text(0), items.real(1)});
  store_.db().run("UPDATE sales SET voided_at = ? WHERE id = ?", nowIso(), saleId);
  auto updates = store_.changeStock(branchId, store_.stockConsumption(back));
  // Read inside the transaction, after the update, so the reply already carries voidedAt and an
  // effective total of 0.
  Json sale = saleJson(saleId);
  tx.commit();
  publishStock(branchId, updates);
  return ok(sale);
}

// Takes back part or all of a sale. Every product is checked before the first write, so one
// excessive quantity refuses the whole return.
ApiResponse Api::createReturn(const Session& s, const ApiRequest& r) {
  Json body = parseObject(r);
  std::string saleId = requireText(body, "saleId", "Falta la venta.");
  auto st = store_.db().prepare("SELECT branch_id, voided_at FROM sales WHERE id = ?");
  st.bind(1, saleId);
  if (!st.step()) throw HttpError(404, "Venta no encontrada.");
  std::string branchId = st.text(0);
  usableBranch(s, branchId, false);
  // voidSale has already restocked whatever was left of a voided sale, so a return on top would
  // count it twice.
  if (!st.isNull(1)) throw HttpError(400, "La venta está anulada.");
  std::map<std::string, double> wanted;
  // Adds up repeated products, so that two entries of 1 and 2 are checked as 3 against what was
  // sold and cannot each pass alone.
  for (const auto& item : readItems(body, false)) wanted[item.productId] += item.quantity;

  struct Line {
    std::string id;
    double returnable;
  };
  // One product may stand on several lines of a sale; each keeps its own remaining quantity, in
  // line order.
  std::map<std::string, std::vector<Line>> lines;
  std::map<std::string, std::string> names;
  auto li = store_.db().prepare(
      "SELECT i.id, i.product_id, i.quantity - i.returned_quantity, COALESCE(p.name, i.product_id) FROM sale_items i "
      "LEFT JOIN products p ON p.id = i.product_id WHERE i.sale_id = ? ORDER BY i.line");
  li.bind(1, saleId);
  while (li.step()) {
    lines[li.text(1)].push_back({li.text(0), li.real(2)});
    names[li.text(1)] = li.text(3);
  }
  for (const auto& [productId, q] : wanted) {
    if (!lines.count(productId)) throw HttpError(400, "El producto " + productId + " no está en esta venta.");
    double returnable = 0;
    for (const auto& l : lines[productId]) returnable += l.returnable;
    // The small margin absorbs rounding in sums of decimals: 0.1 + 0.2 comes out slightly above
    // 0.3 and must still count as 0.3.
    if (q > returnable + 1e-9) {
      std::ostringstream max;
      max << returnable;
      throw HttpError(400, "No puedes devolver más de lo vendido: " + names[productId] + " (máx. " + max.str() + ").");
    }
  }
  Database::Transaction tx(store_.db());
  std::vector<std::pair<std::string, double>> back;
  Json recorded = Json::array();
  // The pair is copied, so counting q down below leaves wanted untouched. The full quantity goes
  // into back and recorded before that happens.
  for (auto [productId, q] : wanted) {
    back.push_back({productId, q});
    recorded.push_back({{"productId", productId}, {"quantity", q}});
    for (const auto& l : lines[productId]) {
      // Fills the lines in order: returning 3 from two lines with 2 left on each takes 2 from the
      // first and 1 from the second. Lines with nothing left are passed over.
      double take = std::min(q, l.returnable);
      if (take <= 0) continue;
      store_.db().run("UPDATE sale_items SET returned_quantity = returned_quantity + ? WHERE id = ?", take, l.id);
      q -= take;
    }
  }
  std::string returnId = randomId("ret-");
  store_.db().run("INSERT INTO returns VALUES (?, ?, ?, ?, ?)", returnId, saleId, s.user.id, recorded.dump(), nowIso());
  auto updates = store_.changeStock(branchId, store_.stockConsumption(back));
  tx.commit();
  publishStock(branchId, updates);
  // The sale is read again after the commit, so its returned quantities and effective total
  // include this return.
  return json(201, {{"id", returnId}, {"saleId", saleId}, {"items", recorded}, {"sale", saleJson(saleId)}});
}

// Takes goods out of stock without a sale. It is registered once per clientActionId, with the same
// replay rules as createSale, and the branch need not be a store.
ApiResponse Api::consumption(const Session& s, const ApiRequest& r) {
  Json body = parseObject(r);
  std::string actionId = requireText(body, "clientActionId", "Falta el identificador de la acción (clientActionId).");
  // Counts every attempt that carries an id, including replays and those refused further on.
  ++actionSubmissions_[actionId];
  Branch branch = usableBranch(s, requireText(body, "branchId", "Falta la sucursal."), false);
  {
    auto st = store_.db().prepare("SELECT response, branch_id FROM consumptions WHERE client_action_id = ?");
    st.bind(1, actionId);
    if (st.step()) {
      if (st.text(1) != branch.id) throw HttpError(409, "La acción ya fue registrada en otra sucursal.");
      ApiResponse replay = ok(parseJsonOrThrow(st.text(0)));
      replay.headers.push_back({"X-Tallix-Idempotent-Replay", "1"});
      return replay;
    }
  }
  auto motive = optionalText(body, "motive", "Motivo no válido.");
  auto note = optionalText(body, "note", "La nota es demasiado larga.", 2000);
  auto items = readItems(body, false);
  std::vector<std::pair<std::string, double>> taken;
  Json recorded = Json::array();
  std::string firstName;
  for (const auto& item : items) {
    auto p = store_.product(item.productId);
    if (!p) throw HttpError(400, "Producto no encontrado: " + item.productId);
    if (firstName.empty()) firstName = p->name;
    taken.push_back({item.productId, item.quantity});
    recorded.push_back({{"productId", item.productId}, {"quantity", item.quantity}});
  }
  Database::Transaction tx(store_.db());
  std::string id = randomId("cons-");
  Json response = {{"id", id}, {"clientActionId", actionId}, {"count", items.size()}};
  // The name is given only when the list has a single entry; for longer lists the client has the
  // count.
  if (items.size() == 1) response["productName"] = firstName;
  store_.db().run("INSERT INTO consumptions VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", id, actionId, branch.id, s.user.id,
                  motive.value_or("other"), note, recorded.dump(), acceptedTime(body), response.dump());
  // The quantities that leave are negated, as in createSale.
  std::map<std::string, double> deltas;
  for (const auto& [pid, q] : store_.stockConsumption(taken)) deltas[pid] = -q;
  auto updates = store_.changeStock(branch.id, deltas);
  tx.commit();
  publishStock(branch.id, updates);
  return json(201, response);
}

ApiResponse Api::stockConfig(const Session& s, const ApiRequest& r) {
  Branch branch = usableBranch(s, queryValue(r, "branchId"), false);
  // Comes after the branch check, so a user without access gets the 403 even when realtime is off.
  if (!settings_.realtimeEnabled) return ok({{"enabled", false}});
  // The address and key let the client subscribe to this server; the channel is the one
  // publishStock sends to.
  return ok({{"enabled", true},
             {"supabaseUrl", settings_.publicBaseUrl},
             {"supabaseAnonKey", settings_.anonKey},
             {"channel", channelFor(branch.id)}});
}

ApiResponse Api::listExpenses(const Session& s, const ApiRequest& r) {
  Branch branch = usableBranch(s, queryValue(r, "branchId"), false);
  std::string from = queryValue(r, "from"), to = queryValue(r, "to");
  if ((!from.empty() && !isDateKey(from)) || (!to.empty() && !isDateKey(to)))
    throw HttpError(400, "Fecha no válida (usa AAAA-MM-DD).");
  // The date filter works as in listSales: the same day in both parameters gives that single day,
  // and an empty one leaves its side open.
  auto st = store_.db().prepare(
      "SELECT e.id, e.reason, e.amount, e.created_at, u.full_name, r.id, r.name FROM cash_expenses e "
      "LEFT JOIN users u ON u.id = e.user_id LEFT JOIN registers r ON r.id = e.register_id "
      "WHERE e.branch_id = ?1 AND (?2 = '' OR substr(e.created_at, 1, 10) >= ?2) "
      "AND (?3 = '' OR substr(e.created_at, 1, 10) <= ?3) ORDER BY e.created_at DESC LIMIT 500");
  st.bindAll(branch.id, from, to);
  Json out = Json::array();
  while (st.step()) {
    Json e = {{"id", st.text(0)}, {"reason", st.text(1)}, {"amount", st.i64(2)}, {"createdAt", st.text(3)},
              {"user", {{"fullName", st.text(4)}}}};
    // An expense recorded without a register has a null here, matching the reply of createExpense.
    e["register"] = st.isNull(5) ? Json(nullptr) : Json({{"id", st.text(5)}, {"name", st.text(6)}});
    out.push_back(std::move(e));
  }
  return ok(out);
}

// Records cash taken from a branch, and optionally from one of its registers, together with a
// notification about it.
ApiResponse Api::createExpense(const Session& s, const ApiRequest& r) {
  Json body = parseObject(r);
  Branch branch = usableBranch(s, requireText(body, "branchId", "Falta la sucursal."), false);
  auto registerId = optionalText(body, "registerId", "Caja no válida.");
  std::string registerName;
  if (registerId) {
    auto st = store_.db().prepare("SELECT name FROM registers WHERE id = ? AND branch_id = ?");
    st.bindAll(*registerId, branch.id);
    if (!st.step()) throw HttpError(400, "La caja no pertenece a esta sucursal.");
    registerName = st.text(0);
  }
  auto amount = body.find("amount");
  // Accepts whole amounts from 1 to 100000000 only, which is why the later conversion to int64_t
  // loses nothing.
  if (amount == body.end() || !amount->is_number() || !std::isfinite(amount->get<double>()) ||
      amount->get<double>() <= 0 || amount->get<double>() > 100000000 || !isWhole(amount->get<double>()))
    throw HttpError(400, "Ingresa un monto válido.");
  auto reasonIt = body.find("reason");
  if (reasonIt == body.end() || !reasonIt->is_string() || trim(reasonIt->get<std::string>()).empty())
    throw HttpError(400, "El motivo es obligatorio.");
  std::string reason = trim(reasonIt->get<std::string>());
  // Measured in characters after trimming, so accented letters, two bytes each, do not use up the
  // limit faster.
  if (utf8Length(reason) > 500) throw HttpError(400, "El motivo no puede superar los 500 caracteres.");
  auto pesos = static_cast<int64_t>(amount->get<double>());

  // Expense and notification are committed together, so neither is stored without the other.
  Database::Transaction tx(store_.db());
  std::string id = randomId("exp-");
  // Taken once, so the expense, its notification and the reply carry the same time.
  std::string now = nowIso();
  store_.db().run("INSERT INTO cash_expenses VALUES (?, ?, ?, ?, ?, ?, ?)", id, branch.id, registerId, s.user.id, pesos,
                  reason, now);
  Json expense = {{"id", id},        {"branchId", branch.id},  {"amount", pesos},
                  {"reason", reason}, {"createdAt", now},       {"user", {{"fullName", s.user.fullName}}}};
  expense["register"] = registerId ? Json({{"id", *registerId}, {"name", registerName}}) : Json(nullptr);
  // The owner hears of every cash withdrawal at once.
  store_.db().run("INSERT INTO notifications (kind, message, data, created_at) VALUES ('cash_expense', ?, ?, ?)",
                  "Gasto de caja de $" + formatPesos(static_cast<double>(pesos)) + " en " + branch.name + " (" +
                      s.user.fullName + "): " + reason,
                  expense.dump(), now);
  tx.commit();
  return json(201, expense);
}

// Used both for the stores that listOrders offers and for the check in changeOrder, so a store
// offered to a user is also accepted from that user.
std::vector<Branch> Api::orderStores(const User& user) { return store_.branchesFor(user, true); }

// Expects o to stand on a row selected with kOrderColumns, since it reads by position. The pickup
// code in column 13 is left out on purpose of the reply: the customer has to supply it.
Json Api::orderJson(Statement& o) {
  // Gives null both for an order without that branch and for an id that no longer matches one.
  auto branchRef = [&](int col) -> Json {
    if (o.isNull(col)) return nullptr;
    auto b = store_.branch(o.text(col));
    return b ? Json({{"id", b->id}, {"name", b->name}}) : Json(nullptr);
  };
  Json items = Json::array();
  for (const auto& item : parseJsonOrThrow(o.text(11))) {
    // An item whose product is gone is still listed, under the general name "Producto".
    auto p = store_.product(item.value("productId", ""));
    items.push_back({{"quantity", item.value("quantity", 0.0)},
                     {"product", {{"id", item.value("productId", "")}, {"name", p ? p->name : std::string("Producto")}}}});
  }
  Json order = {{"id", o.text(0)},
                {"customerName", o.text(1)},
                {"customerPhone", o.text(2)},
                {"total", o.real(3)},
                {"fulfillmentType", o.text(4)},
                {"status", o.text(5)},
                {"deliveryZone", o.text(6)},
                {"customerCommune", o.text(7)},
                {"customerAddress", o.text(8)},
                {"fulfillmentBranch", branchRef(9)},
                {"suggestedBranch", branchRef(10)},
                {"items", items},
                {"notes", o.text(12)}};
  return order;
}

namespace {
// orderJson, listOrders and changeOrder read these columns by number, so add new ones after
// pickup_code and do not reorder them.
constexpr const char* kOrderColumns =
    "SELECT id, customer_name, customer_phone, total, fulfillment_type, status, delivery_zone, customer_commune, "
    "customer_address, fulfillment_branch_id, suggested_branch_id, items, notes, pickup_code FROM orders";
}

ApiResponse Api::listOrders(const Session& s) {
  auto stores = orderStores(s.user);
  std::set<std::string> visible;
  for (const auto& b : store_.branchesFor(s.user, false)) visible.insert(b.id);
  auto st = store_.db().prepare(std::string(kOrderColumns) +
                                " WHERE status NOT IN ('fulfilled', 'failed', 'cancelled') ORDER BY sort");
  Json orders = Json::array();
  // An administrator sees every open order. Other users see the unassigned ones and those assigned
  // to a branch they may use; changeOrder applies the same rule.
  while (st.step())
    if (s.user.isAdmin() || st.isNull(9) || visible.count(st.text(9))) orders.push_back(orderJson(st));
  Json storeList = Json::array();
  for (const auto& b : stores) {
    Json entry = {{"id", b.id}, {"name", b.name}};
    if (onlineStore_.storeCommunes && !b.commune.empty()) entry["commune"] = b.commune;
    storeList.push_back(std::move(entry));
  }
  // While the store is in development the lists are sent empty, whatever was gathered above, and
  // the message tells the user why.
  if (onlineStore_.inDevelopment)
    return ok({{"orders", Json::array()}, {"stores", Json::array()}, {"inDevelopment", true}, {"message", onlineStore_.message}});
  return ok({{"orders", orders}, {"stores", storeList}, {"inDevelopment", false}, {"message", ""}});
}

// Changes only the switches present in the body and answers with all three. They act at once on
// listOrders and changeOrder.
ApiResponse Api::setOnlineStore(const ApiRequest& r) {
  Json body = parseObject(r);
  if (auto it = body.find("inDevelopment"); it != body.end()) onlineStore_.inDevelopment = it->get<bool>();
  if (auto it = body.find("message"); it != body.end()) onlineStore_.message = it->get<std::string>();
  if (auto it = body.find("storeCommunes"); it != body.end()) onlineStore_.storeCommunes = it->get<bool>();
  return ok({{"inDevelopment", onlineStore_.inDevelopment},
             {"message", onlineStore_.message},
             {"storeCommunes", onlineStore_.storeCommunes}});
}

// Assigns a branch to an order, moves it one status forward, or does both in one request. All
// checks come before the transaction, so a refused status also leaves the branch as it was.
ApiResponse Api::changeOrder(const Session& s, const std::string& orderId, const ApiRequest& r) {
  Json body = parseObject(r);
  if (onlineStore_.inDevelopment) throw HttpError(409, "La tienda online está en desarrollo.");
  auto st = store_.db().prepare(std::string(kOrderColumns) + " WHERE id = ?");
  st.bind(1, orderId);
  if (!st.step()) throw HttpError(404, "Pedido no encontrado.");
  bool delivery = st.text(4) == "delivery";
  std::string current = st.text(5);
  std::set<std::string> visible;
  for (const auto& b : store_.branchesFor(s.user, false)) visible.insert(b.id);
  // An order of another branch answers exactly like one that does not exist.
  if (!s.user.isAdmin() && !st.isNull(9) && !visible.count(st.text(9))) throw HttpError(404, "Pedido no encontrado.");

  // Absent and null differ here: without the key the branch is left alone, with null the
  // assignment is removed, because branchId stays empty and is bound as NULL.
  bool hasBranch = body.contains("fulfillmentBranchId");
  std::optional<std::string> branchId;
  if (hasBranch && !body["fulfillmentBranchId"].is_null()) {
    branchId = optionalText(body, "fulfillmentBranchId", "Sucursal no válida.");
    auto stores = orderStores(s.user);
    if (std::none_of(stores.begin(), stores.end(), [&](const Branch& b) { return b.id == *branchId; }))
      throw HttpError(400, "Sucursal no válida para este pedido.");
  }
  auto status = optionalText(body, "status", "Estado no válido.");
  if (!hasBranch && !status) throw HttpError(400, "No hay cambios que aplicar al pedido.");
  // Sending the current status again is accepted without a step check, so repeating a request does
  // no harm.
  if (status && *status != current) {
    auto next = nextStatus(current, delivery);
    if (!next || *next != *status)
      throw HttpError(400, "No se puede pasar el pedido de «" + statusLabel(current, delivery) + "» a «" +
                               statusLabel(*status, delivery) + "».");
    // Closing an order needs the customer's code, for deliveries as well as pickups. A missing or
    // non-text code gets the same answer as a wrong one.
    if (*status == "fulfilled") {
      auto code = body.find("pickupCode");
      if (code == body.end() || !code->is_string() || !constantTimeEquals(code->get<std::string>(), st.text(13)))
        throw HttpError(400, "Código de retiro incorrecto. Pide al cliente su código de 4 dígitos.");
    }
  }
  Database::Transaction tx(store_.db());
  if (hasBranch) store_.db().run("UPDATE orders SET fulfillment_branch_id = ?, updated_at = ? WHERE id = ?", branchId, nowIso(), orderId);
  if (status) store_.db().run("UPDATE orders SET status = ?, updated_at = ? WHERE id = ?", *status, nowIso(), orderId);
  tx.commit();
  // Queried afresh because st was read before the updates and still describes the old order.
  auto after = store_.db().prepare(std::string(kOrderColumns) + " WHERE id = ?");
  after.bind(1, orderId);
  after.step();
  return ok(orderJson(after));
}

// Describes the current version for each platform, with its download address and signature.
// Without a secret key there is nothing to sign with, so both the feed and the files answer 404.
ApiResponse Api::releaseFeed() {
  if (!settings_.releaseSecretKey) throw HttpError(404, "No hay versiones publicadas.");
  Json platforms = Json::object();
  for (const char* platform : {"windows-x86_64", "linux-x86_64"}) {
    std::string name = artifactName(platform, settings_.releaseVersion);
    // Signs the same bytes and name that releaseArtifact serves. The timestamp in the comment is
    // fixed, so it does not vary between requests.
    std::string signature = minisignSign(*settings_.releaseSecretKey, artifactBytes(platform),
                                         "timestamp:1767225600\tfile:" + name + "\thashed");
    platforms[platform] = {{"url", settings_.publicBaseUrl + kReleasePath + name}, {"signature", base64Encode(signature)}};
  }
  return ok({{"version", settings_.releaseVersion},
             {"notes", "Versión de demostración " + settings_.releaseVersion + " del servidor de desarrollo."},
             {"pub_date", "2026-01-01T00:00:00.000Z"},
             {"platforms", platforms}});
}

// A configured file wins over the generated one. Feed and download both call this, which keeps the
// signature in step with the bytes sent.
std::string Api::artifactBytes(const std::string& platform) const {
  auto file = settings_.releaseFiles.find(platform);
  return file != settings_.releaseFiles.end() ? file->second : standInInstaller(artifactName(platform, settings_.releaseVersion));
}

ApiResponse Api::releaseArtifact(const std::string& name) {
  if (!settings_.releaseSecretKey) throw HttpError(404, "Archivo no encontrado.");
  for (const char* platform : {"windows-x86_64", "linux-x86_64"})
    if (name == artifactName(platform, settings_.releaseVersion)) {
      std::string bytes = artifactBytes(platform);
      // Changes one byte in the middle after the feed has signed the original, so a client that
      // verifies the signature must reject the file. XOR with a nonzero value always alters the
      // byte.
      if (settings_.tamperRelease) bytes[bytes.size() / 2] ^= 0x5A;
      return ApiResponse{200, bytes, "application/octet-stream", {}};
    }
  throw HttpError(404, "Archivo no encontrado.");
}

// Lets tests look at stored state without a session; handle calls it only when devControls is on.
ApiResponse Api::devView(const ApiRequest& r) {
  if (r.path == "/__dev/sales") {
    std::string only = queryValue(r, "clientSaleId");
    // Without clientSaleId the parameter is empty and every sale is listed, in the order received.
    auto st = store_.db().prepare(
        "SELECT id, client_sale_id FROM sales WHERE (?1 = '' OR client_sale_id = ?1) ORDER BY received_at");
    st.bind(1, only);
    Json out = Json::array();
    while (st.step()) {
      Json sale = saleJson(st.text(0));
      // How often the till sent this sale, beside the single row it produced; a figure above 1
      // means it was resent.
      sale["submissions"] = saleSubmissions_[st.text(1)];
      out.push_back(std::move(sale));
    }
    return ok({{"sales", out}});
  }
  if (r.path == "/__dev/consumptions") {
    std::string only = queryValue(r, "clientActionId");
    auto st = store_.db().prepare(
        "SELECT id, client_action_id, branch_id, items, note, created_at FROM consumptions "
        "WHERE (?1 = '' OR client_action_id = ?1) ORDER BY rowid");
    st.bind(1, only);
    Json out = Json::array();
    while (st.step())
      out.push_back({{"id", st.text(0)},
                     {"clientActionId", st.text(1)},
                     {"branchId", st.text(2)},
                     {"items", parseJsonOrThrow(st.text(3))},
                     {"note", st.optText(4) ? Json(*st.optText(4)) : Json(nullptr)},
                     {"createdAt", st.text(5)},
                     {"submissions", actionSubmissions_[st.text(1)]}});
    return ok({{"consumptions", out}});
  }
  if (r.path == "/__dev/stock") {
    std::string branchId = queryValue(r, "branchId");
    if (!store_.branch(branchId)) throw HttpError(404, "Sucursal no encontrada.");
    Json out = Json::object();
    // Keyed by product id, so a test can read one quantity directly.
    for (const auto& [id, q] : store_.stockLevels(branchId)) out[id] = q;
    return ok({{"branchId", branchId}, {"stock", out}});
  }
  if (r.path == "/__dev/notifications") {
    // In id order; among them are the messages that createExpense writes.
    auto st = store_.db().prepare("SELECT id, kind, message, data, created_at FROM notifications ORDER BY id");
    Json out = Json::array();
    while (st.step())
      out.push_back({{"id", st.i64(0)}, {"kind", st.text(1)}, {"message", st.text(2)}, {"data", parseJsonOrThrow(st.text(3))},
                     {"createdAt", st.text(4)}});
    return ok({{"notifications", out}});
  }
  // Also reached by a GET on /__dev/online-store, which only takes POST.
  throw HttpError(404, "Ruta no encontrada.");
}

}  // namespace tallix::devserver
