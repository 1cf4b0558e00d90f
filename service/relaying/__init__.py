"""Relaying what the player page cannot fetch itself, under per-play tokens."""
