/*
 * Defines the lcCatalogue logging category under the name orvel.catalogue.
 */
#include "services/catalogue/catalogue_log.h"

Q_LOGGING_CATEGORY(lcCatalogue, "orvel.catalogue")
