/*
 * Keeps one process-wide set of hooks that a scoped object replaces and later puts back; nested
 * scopes must therefore end in reverse order.
 */
#include "agent/prompt_defaults/seams.h"

namespace brackwen::prompt_defaults {
namespace {

PromptDefaultsSeams& installed() {
    static PromptDefaultsSeams seams;
    return seams;
}

}  // namespace

const PromptDefaultsSeams& prompt_defaults_seams() {
    return installed();
}

ScopedPromptDefaultsSeams::ScopedPromptDefaultsSeams(PromptDefaultsSeams seams) : previous_(installed()) {
    installed() = std::move(seams);
}

ScopedPromptDefaultsSeams::~ScopedPromptDefaultsSeams() {
    installed() = std::move(previous_);
}

}  // namespace brackwen::prompt_defaults
