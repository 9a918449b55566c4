#include "TKavuMultiTierProps.h"
