/*
 * Exported C entry point that hands the engine to the app's main.
 */
#include "corvalix_app.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT void corvalix_app_main(corvalix::Engine* engine) { corvalix::app::main(engine); }
