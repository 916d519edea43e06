// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
