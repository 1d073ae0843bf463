// A renderer that reaches up to a screen: the layer check must refuse it.
#include "app/learner/practice_page.h"
