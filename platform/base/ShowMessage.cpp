/*
 * Writes the text to standard error first, so it is out before a presenter's box can block.
 */
#include "base/ShowMessage.h"

#include <cstdio>

namespace {
MessagePresenter gPresenter = nullptr;
}

void SetMessagePresenter(MessagePresenter presenter) {
    gPresenter = presenter;
}

void ShowMessage(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (gPresenter) gPresenter(text);
}
