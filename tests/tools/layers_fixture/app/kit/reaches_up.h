// A kit header that reaches up to a screen: the layer check must refuse it.
#include "app/staff/staff_session.h"
