#pragma once
// Passwords, bearer tokens and ids. Passwords and tokens are kept only as hashes.
#include <string>
#include <string_view>

namespace tallix::devserver {

// Argon2id with lowered limits (2 passes, 4 MiB): still a real password hash,
// but cheap enough that each test's fresh server seeds its users quickly.
std::string hashPassword(std::string_view password);
bool verifyPassword(const std::string& hash, std::string_view password);

// 32 random bytes, Base64url without padding.
std::string newToken();
// Hex SHA-256, the form a token is stored and looked up in.
std::string tokenHash(std::string_view token);
bool constantTimeEquals(std::string_view a, std::string_view b);
// prefix followed by 16 random hex digits.
std::string randomId(std::string_view prefix);
// Four random decimal digits.
std::string randomDigits(int count);

}  // namespace tallix::devserver
