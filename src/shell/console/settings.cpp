#include "shell/console/settings.h"

TermSettings term_settings;
char text_buffer[TEXT_BUFFER_SIZE];
