#pragma once
// The logins of the hosted-service client live in hosted_login.cpp as operations of
// ServiceClient (hosted_client.h); this header holds what they share with their tests.

#include <string>

#include "lib/lines/hosted_client.h"

// The fixed phrase mixed into the type-5 password proof. The service computes the same
// proof, so the text must stay exactly as it is in every installation.
extern const char kServiceProofPhrase[];

// The type-5 proof: MD5 hex of phrase + challenge + password text, joined without separator.
std::string ServiceLoginProof(const std::string& challenge, const std::string& passwordText);
