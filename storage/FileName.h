#pragma once
#include <cstddef>
#include <string>

// Names of output files within one folder (8-bit texts, bytes as they go
// to the file system).

// The longest file name Linux file systems take, in bytes.
constexpr std::size_t kNameMax = 255;

// Splits `name` into stem and extension. The extension is the last ".x"
// part, together with a ".tar" before it ("a.tar.gz": "a" and ".tar.gz");
// a leading dot is part of the stem (".profile" has no extension).
struct TNameParts {
    std::string stem;
    std::string extension;
};
TNameParts SplitExtension(const std::string& name);

// The n-th alternative of a taken name: "a.tar.gz" gives "a (1).tar.gz".
// Fitted to `limit` bytes like FitName, so that the number always shows.
std::string NumberedName(const std::string& name, unsigned n, std::size_t limit = kNameMax);

// `name` cut to at most `limit` bytes: the stem is shortened and the
// extension kept; a cut never splits a UTF-8 character. An extension that
// leaves no room for a stem is cut itself. A name that fits is returned
// unchanged.
std::string FitName(const std::string& name, std::size_t limit = kNameMax);
