// A fresh Ed25519 key pair per test: the public half as the client would have it built in, and
// signing as the maker's tool does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tamsel::test {

class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // Base64 of the 32-byte public key.
  std::string publicKey() const;
  // Base64 of the 64-byte signature of data.
  std::string sign(std::string_view data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::test
