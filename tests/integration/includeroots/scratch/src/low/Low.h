/*
 * Declares low(), so callers can use it without seeing the private helper.
 */
#pragma once

int low();
