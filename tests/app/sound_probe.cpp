// Plays the completion sound once and prints the command's reply.
#include <cstdio>

#include "commands/shell_bodies.h"

int main() {
    std::printf("%s\n", brackwen::commands::play_completion_sound() ? "true" : "false");
    return 0;
}
