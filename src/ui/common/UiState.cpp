/*
 * Creates the shared state on the first call to instance().
 */
#include "ui/common/UiState.h"

UiState* UiState::instance()
{
    static UiState s_state;
    return &s_state;
}
