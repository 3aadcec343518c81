#pragma once
// The logins of the hosted-service client live in hosted_login.cpp as operations of
// ServiceClient (hosted_client.h); this header holds what they share with their tests.

#include <string>

#include "lib/lines/hosted_client.h"

// The phrase mixed into the type-5 password proof. The service computes the same proof, so
// the text must be the one the service is configured with: [HTTP] "ServiceProofPhrase",
// by default the built-in phrase.
extern const char kServiceProofPhrase[];
inline constexpr const char* kServiceProofPhraseSection = "HTTP";
inline constexpr const char* kServiceProofPhraseKey = "ServiceProofPhrase";
std::string ServiceProofPhrase();

// The type-5 proof: MD5 hex of phrase + challenge + password text, joined without separator.
std::string ServiceLoginProof(const std::string& challenge, const std::string& passwordText);
