// passwords.hpp - editing an htdigest passwords file of user:domain:hash lines.
#pragma once

namespace passwords {

// Adds the user, changes the hash of every line of that user and domain, or removes those
// lines when password is null. Every other line (comments, other users, lines of another
// form) stays as it was, in its place. The file is written anew beside itself and renamed
// over the old one, so a failure leaves it as it was. 1 on success, 0 on failure.
int modify(const char* file, const char* domain, const char* user, const char* password);

}  // namespace passwords
