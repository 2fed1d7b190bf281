// What the program knows about the build that made it.
#pragma once

#include <string>

std::string identity_text();
