#pragma once
// What the user reads about the records kept aside this run.
#include "providers/kept_aside.h"

#include <QString>

#include <vector>

namespace orvel {

// One sentence per record, naming the key it was kept under ("" for none).
QString keptAsideNotice(const std::vector<KeptAside> &kept);

} // namespace orvel
